/*
 * Tests of the authentication type names.
 */
#include "core/auth_type.h"

#include <string>

#include <gtest/gtest.h>

// Every id from 0 to 9 and a few far ones map to their name or to "Unknown".
TEST(AuthType, Names)
{
    struct Case
    {
        uint32_t type;
        const char* name;
    };
    const Case cases[] = {
        {0, "None"},
        {1, "PFP"},
        {2, "SRP"},
        {3, "Unknown"},
        {4, "NTLM"},
        {5, "Unknown"},
        {6, "Unknown"},
        {7, "Unknown"},
        {8, "SRD"},
        {9, "Unknown"},
        {255, "Unknown"},
        {256, "Unknown"},
        {0xFFFFFFFF, "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(OruAuth_GetTypeName(c.type)), c.name) << c.type;
}
