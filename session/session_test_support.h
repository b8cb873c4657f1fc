/*
 * The fixture base of the session engine's tests: the network suite, with a
 * data folder of the suite's own that QUOR_DATA_DIR names while it runs
 * (certificates and settings land there, never in the user's folders).
 */
#pragma once

#include <cstdlib>

#include "rtc/net_test_support.h"
#include "tests/support/temp_folder.h"

class OruSessionSuite : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        data_ = new quor::test::TempFolder();
        setenv("QUOR_DATA_DIR", data_->Path().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        OruTestNetworkSuite::TearDownTestSuite();
        delete data_;
        data_ = nullptr;
    }

    inline static quor::test::TempFolder* data_ = nullptr;
};
