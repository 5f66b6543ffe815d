/* Test-only: bound over libgconf-2.so.4 in a private mount namespace, a
 * library of GConf's name that has one of its functions and lacks the others,
 * as a broken or foreign install would. */
void* gconf_client_get_default(void) { return 0; }
