// Names a case of a parameterised table by its description, for test output.
#ifndef XDGDIRECTORY_TESTS_CASE_NAME_H
#define XDGDIRECTORY_TESTS_CASE_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

#endif
