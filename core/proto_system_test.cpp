/*
 * Tests of the network and system-information messages: known bodies of
 * the system-information record, SYSTEM and NETWORK read back, truncations
 * and malformed bodies refused, the text and list limits, and this
 * machine's record from os-release and uname.
 */
#include "core/proto_system.h"

#include <sys/utsname.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proto_test_support.h"
#include "core/system_info.h"
#include "tests/support/temp_folder.h"

using namespace quor::proto_test;

namespace
{

template <typename Fixed> void SetText(Fixed& fixed, const char* text)
{
    fixed.length = static_cast<uint8_t>(strlen(text));
    memcpy(fixed.text, text, fixed.length + 1);
}

int ReadAnyInfo(OruStream* s, ORU_SYSTEM_INFO* r) { return OruProto_ReadSystemInfo(s, r, 0); }
int WriteInfo(OruStream* s, ORU_SYSTEM_INFO* r) { return OruProto_WriteSystemInfo(s, r, 0); }

const std::string kDebian = "0d 44656269616e2031322e302e30 00";
const std::string kKernel = "05 4c696e7578 00 06 7838365f3634 00 03 362e31 00 02 2331 00";
const std::string kGeneral = "0100 0000 03 03 0c00 0000 0000 00 00 " + kDebian;
const std::string kWithKernel = "0100 0200 03 03 0c00 0000 0000 00 00 " + kDebian + kKernel;
const std::string kPlatformOne = "0100 0300 01 02 0a00 0000 0000 02 5072 00 00 00 " + kKernel +
                                 "0700 0100 02000000 03000000 0400 0500 01 61 00 01 62 00";
const std::string kPlatformValue = "0100 0100 03 03 0c00 0000 0000 00 00 " + kDebian + "0900";
const std::string kResponse = "02 00 " + kGeneral;

void FillGeneral(ORU_SYSTEM_INFO& r)
{
    r.hdr.typ = ORU_SYSTEM_INFO_GENERAL;
    r.platform = ORU_SYSTEM_PLATFORM_LINUX;
    r.platformDetail = ORU_SYSTEM_PLATFORM_LINUX;
    r.versionMajor = 12;
    SetText(r.displayVersion, "Debian 12.0.0");
}

void FillKernel(ORU_SYSTEM_INFO& r)
{
    r.hdr.flags |= ORU_SYSTEM_INFO_FLAG_KERNEL;
    SetText(r.kernelName, "Linux");
    SetText(r.machine, "x86_64");
    SetText(r.release, "6.1");
    SetText(r.kernelVersion, "#1");
}

std::vector<Vector> SystemVectors()
{
    std::vector<Vector> v;
    v.push_back(Make<ORU_SYSTEM_INFO>(
        "record of typ 2: the header only", "0200 0500",
        [](auto& r)
        {
            r.hdr.typ = 2;
            r.hdr.flags = 5;
            r.platform = 9; // not written for this typ
        },
        WriteInfo, ReadAnyInfo,
        [](const auto& r)
        {
            EXPECT_EQ(+r.hdr.flags, 5);
            EXPECT_EQ(+r.platform, 0);
        }));
    v.push_back(Make<ORU_SYSTEM_INFO>("record of typ 1 with flags 0", kGeneral.c_str(), FillGeneral,
                                      WriteInfo, ReadAnyInfo,
                                      [](const auto& r)
                                      {
                                          EXPECT_EQ(+r.platform, 3);
                                          EXPECT_EQ(+r.versionMajor, 12);
                                          EXPECT_STREQ(+r.displayVersion.text, "Debian 12.0.0");
                                          EXPECT_EQ(+r.kernelName.length, 0);
                                      }));
    v.push_back(Make<ORU_SYSTEM_INFO>(
        "record with the kernel block", kWithKernel.c_str(),
        [](auto& r)
        {
            FillGeneral(r);
            FillKernel(r);
        },
        WriteInfo, ReadAnyInfo,
        [](const auto& r)
        {
            EXPECT_STREQ(+r.kernelName.text, "Linux");
            EXPECT_STREQ(+r.machine.text, "x86_64");
            EXPECT_STREQ(+r.kernelVersion.text, "#1");
        }));
    v.push_back(Make<ORU_SYSTEM_INFO>(
        "record of platform 1 with both blocks", kPlatformOne.c_str(),
        [](auto& r)
        {
            r.hdr.typ = 1;
            r.platform = 1;
            r.platformDetail = 2;
            r.versionMajor = 10;
            SetText(r.edition, "Pr");
            FillKernel(r);
            r.hdr.flags |= ORU_SYSTEM_INFO_FLAG_PLATFORM;
            r.platformValue = 7;
            r.platformField1 = 1;
            r.platformField2 = 2;
            r.platformField3 = 3;
            r.platformField4 = 4;
            r.platformField5 = 5;
            SetText(r.platformText1, "a");
            SetText(r.platformText2, "b");
        },
        WriteInfo, ReadAnyInfo,
        [](const auto& r)
        {
            EXPECT_STREQ(+r.edition.text, "Pr");
            EXPECT_EQ(+r.platformValue, 7);
            EXPECT_EQ(+r.platformField3, 3u);
            EXPECT_STREQ(+r.platformText2.text, "b");
        }));
    v.push_back(Make<ORU_SYSTEM_INFO>(
        "record of platform 3 with the platform value only", kPlatformValue.c_str(),
        [](auto& r)
        {
            FillGeneral(r);
            r.hdr.flags = ORU_SYSTEM_INFO_FLAG_PLATFORM;
            r.platformValue = 9;
            r.platformField2 = 4; // only platform 1 carries the fields
        },
        WriteInfo, ReadAnyInfo, [](const auto& r) { EXPECT_EQ(+r.platformField2, 0u); }));
    v.push_back(Make<_ORU_SYSTEM_MSG>(
        "SYSTEM request", "01 00 0100",
        [](auto& r)
        {
            r.subtype = ORU_SYSTEM_REQUEST;
            r.infoType = 1;
        },
        OruProto_WriteSystemMsg, OruProto_ReadSystemMsg,
        [](const auto& r) { EXPECT_EQ(+r.infoType, 1); }));
    v.push_back(Make<_ORU_SYSTEM_MSG>(
        "SYSTEM failed response", "02 80 0200 0000",
        [](auto& r)
        {
            r.subtype = ORU_SYSTEM_RESPONSE;
            r.flags = ORU_SYSTEM_FLAG_FAILED;
            r.info.hdr.typ = 2;
        },
        OruProto_WriteSystemMsg, OruProto_ReadSystemMsg,
        [](const auto& r) { EXPECT_EQ(+r.info.hdr.typ, 2); }));
    v.push_back(Make<_ORU_SYSTEM_MSG>(
        "SYSTEM response", kResponse.c_str(),
        [](auto& r)
        {
            r.subtype = ORU_SYSTEM_RESPONSE;
            FillGeneral(r.info);
        },
        OruProto_WriteSystemMsg, OruProto_ReadSystemMsg,
        [](const auto& r) { EXPECT_STREQ(+r.info.displayVersion.text, "Debian 12.0.0"); }));
    v.push_back(Make<_ORU_SYSTEM_MSG>(
        "SYSTEM subtype 3", "03 00 0500 01000000 02000000 02 6869 00",
        [](auto& r)
        {
            r.subtype = ORU_SYSTEM_NOTICE;
            r.code = 5;
            r.value1 = 1;
            r.value2 = 2;
            SetText(r.text, "hi");
        },
        OruProto_WriteSystemMsg, OruProto_ReadSystemMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.value2, 2u);
            EXPECT_STREQ(+r.text.text, "hi");
        }));
    v.push_back(Make<_ORU_SYSTEM_MSG>(
        "SYSTEM subtype 4", "04 01",
        [](auto& r)
        {
            r.subtype = 4;
            r.flags = 1;
        },
        OruProto_WriteSystemMsg, OruProto_ReadSystemMsg,
        [](const auto& r) { EXPECT_EQ(+r.flags, 1); }));
    v.push_back(Make<_ORU_NETWORK_MSG>(
        "NETWORK with empty lists", "01 00 00 00",
        [](auto& r) { r.subtype = ORU_NETWORK_ADDRESSES; }, OruProto_WriteNetworkMsg,
        OruProto_ReadNetworkMsg, [](const auto& r) { EXPECT_EQ(+r.firstCount, 0); }));
    v.push_back(Make<_ORU_NETWORK_MSG>(
        "NETWORK with an address in each list",
        "01 00 01 01 0c00 0200 0000 0000 7f000001 0b00 0100 0100 0000 01 68 00",
        [](auto& r)
        {
            r.subtype = ORU_NETWORK_ADDRESSES;
            r.firstCount = 1;
            r.first[0].type = ORU_ADDRESS_TYPE_IPV4;
            const uint8_t loopback[4] = {127, 0, 0, 1};
            memcpy(r.first[0].ipv4, loopback, 4);
            r.secondCount = 1;
            r.second[0].type = ORU_ADDRESS_TYPE_NAME;
            r.second[0].name_length = 1;
            r.second[0].name[0] = 'h';
        },
        OruProto_WriteNetworkMsg, OruProto_ReadNetworkMsg,
        [](const auto& r)
        {
            EXPECT_EQ(r.first[0].ipv4[0], 127);
            EXPECT_STREQ(+r.second[0].name, "h");
        }));
    v.push_back(Make<_ORU_NETWORK_MSG>(
        "NETWORK subtype 2", "02 05",
        [](auto& r)
        {
            r.subtype = 2;
            r.flags = 5;
            r.firstCount = 3; // not written for this subtype
        },
        OruProto_WriteNetworkMsg, OruProto_ReadNetworkMsg,
        [](const auto& r) { EXPECT_EQ(+r.firstCount, 0); }));
    return v;
}

std::string Repeat(const char* hex, int times)
{
    std::string text;
    for (int i = 0; i < times; i++)
        text += hex;
    return text;
}

} // namespace

// Each known body: written exactly, read back field by field, consumed whole.
TEST(ProtoSystem, KnownAnswersAndRoundTrip) { ExpectKnownAnswers(SystemVectors()); }

// Every proper prefix of each known body is refused and leaves the position at 0.
TEST(ProtoSystem, TruncatedBodiesRefused) { ExpectTruncationsRefused(SystemVectors()); }

// Texts at their capacity, a wrong typ and lists over their limits are refused.
TEST(ProtoSystem, MalformedInput)
{
    const std::string head = "0100 0000 03 03 0000 0000 0000 ";
    const std::string kernelHead = "0100 0200 03 03 0000 0000 0000 00 00 00 00 ";
    const struct
    {
        const char* what;
        std::string hex;
        bool network;
    } cases[] = {
        {"edition of 16", head + "10" + Repeat("41", 16) + "00 00 00", false},
        {"display version of 64", head + "00 00 40" + Repeat("41", 64) + "00", false},
        {"kernel name of 16", kernelHead + "10" + Repeat("41", 16) + "00", false},
        {"release of 32", kernelHead + "00 00 00 00 20" + Repeat("41", 32) + "00", false},
        {"kernel version of 128", kernelHead + "00 00 00 00 00 00 80" + Repeat("41", 128) + "00",
         false},
        {"platform text of 32",
         "0100 0100 01 00 0000 0000 0000 00 00 00 00 0000 0000 00000000 00000000 0000 0000 20" +
             Repeat("41", 32) + "00 00 00",
         false},
        {"17 addresses in the first list", "01 00 11 00" + Repeat("0800 0000 0000 0000", 17), true},
        {"5 addresses in the second list", "01 00 00 05" + Repeat("0800 0000 0000 0000", 5), true},
        {"an address of size 4", "01 00 01 00 0400 0000", true},
    };
    for (const auto& c : cases)
    {
        OruStreamPtr in = ReadStream(Hex(c.hex));
        if (c.network)
        {
            auto msg = std::make_unique<_ORU_NETWORK_MSG>();
            EXPECT_EQ(OruProto_ReadNetworkMsg(in.get(), msg.get()), -1) << c.what;
        }
        else
        {
            ORU_SYSTEM_INFO info{};
            EXPECT_EQ(OruProto_ReadSystemInfo(in.get(), &info, 0), -1) << c.what;
        }
        EXPECT_EQ(OruStream_GetPosition(in.get()), 0u) << c.what;
    }
}

// 16 and 4 addresses are the most the lists take, in both directions.
TEST(ProtoSystem, NetworkListLimits)
{
    auto msg = std::make_unique<_ORU_NETWORK_MSG>();
    msg->subtype = ORU_NETWORK_ADDRESSES;
    msg->firstCount = 16;
    msg->secondCount = 4;
    OruStreamPtr out = WriteStream(1);
    ASSERT_EQ(OruProto_WriteNetworkMsg(out.get(), msg.get()), 1);
    EXPECT_EQ(OruStream_GetPosition(out.get()), 4u + 20 * 8);
    OruStreamPtr in = ReadStream(Written(out.get()));
    auto back = std::make_unique<_ORU_NETWORK_MSG>();
    EXPECT_EQ(OruProto_ReadNetworkMsg(in.get(), back.get()), 1);

    msg->firstCount = 17;
    OruStreamPtr refused = WriteStream(1);
    EXPECT_EQ(OruProto_WriteNetworkMsg(refused.get(), msg.get()), -1);
    msg->firstCount = 16;
    msg->secondCount = 5;
    EXPECT_EQ(OruProto_WriteNetworkMsg(refused.get(), msg.get()), -1);
    EXPECT_EQ(OruStream_GetPosition(refused.get()), 0u);
}

// The reader refuses a subtype or typ other than the one the caller expects.
TEST(ProtoSystem, ExpectedSubtypeAndTyp)
{
    OruStreamPtr network = ReadStream(Hex("02 00"));
    auto msg = std::make_unique<_ORU_NETWORK_MSG>();
    msg->subtype = ORU_NETWORK_ADDRESSES;
    EXPECT_EQ(OruProto_ReadNetworkMsg(network.get(), msg.get()), -1);
    msg->subtype = 0;
    EXPECT_EQ(OruProto_ReadNetworkMsg(network.get(), msg.get()), 1);

    OruStreamPtr info = ReadStream(Hex("0200 0000"));
    ORU_SYSTEM_INFO record{};
    EXPECT_EQ(OruProto_ReadSystemInfo(info.get(), &record, 1), -1);
    EXPECT_EQ(OruProto_ReadSystemInfo(info.get(), &record, 2), 1);
}

// A display version of 64 characters is clamped to 63 by the writer; a typ given is stored.
TEST(ProtoSystem, WriterClampsAndStoresTyp)
{
    ORU_SYSTEM_INFO info{};
    info.displayVersion.length = 64;
    memset(info.displayVersion.text, 'v', 64);
    OruStreamPtr out = WriteStream(1);
    ASSERT_EQ(OruProto_WriteSystemInfo(out.get(), &info, 1), 1);
    EXPECT_EQ(+info.hdr.typ, 1);
    EXPECT_EQ(+info.displayVersion.length, 63);
    const Bytes written = Written(out.get());
    ASSERT_EQ(written.size(), 4u + 8 + 2 + 65);
    EXPECT_EQ(written[14], 63);
}

// os-release values: quotes removed, escapes resolved, comments skipped, the last one kept.
TEST(SystemInfo, OsReleaseValues)
{
    const char* text = "# NAME=\"comment\"\n"
                       "NAME=\"Debian GNU/Linux\"\n"
                       "VERSION_ID='12'\n"
                       "PRETTY=\"a \\\"b\\\" \\$c\"\r\n"
                       "ID=debian\n"
                       "ID=ubuntu\n"
                       "BROKEN\n";
    const struct
    {
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"NAME", true, "Debian GNU/Linux"},
        {"VERSION_ID", true, "12"},
        {"PRETTY", true, "a \"b\" $c"},
        {"ID", true, "ubuntu"},
        {"BROKEN", false, ""},
        {"VERSION", false, ""},
    };
    for (const auto& c : cases)
    {
        char value[64] = "";
        EXPECT_EQ(OruSystemInfo_GetOsReleaseValue(text, c.key, value, sizeof(value)) != FALSE,
                  c.found)
            << c.key;
        if (c.found)
        {
            EXPECT_STREQ(value, c.value) << c.key;
        }
    }
}

// The machine's record: platform 3, the distribution from os-release, the kernel from uname.
TEST(SystemInfo, FillFromOsRelease)
{
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string longName(70, 'N');
    const struct
    {
        const char* what;
        std::string text;
        const char* display;
        uint16_t major, minor, patch;
    } cases[] = {
        {"Debian", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Debian GNU/Linux 12.0.0", 12,
         0, 0},
        {"Ubuntu", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04.3\"\n", "Ubuntu 22.4.3", 22, 4, 3},
        {"no version", "NAME=Arch Linux\nBUILD_ID=rolling\n", "Arch Linux 0.0.0", 0, 0, 0},
        {"huge numbers", "NAME=X\nVERSION_ID=99999.1\n", "X 65535.1.0", 65535, 1, 0},
        {"no name", "VERSION_ID=3\n", "Linux 3.0.0", 3, 0, 0},
        {"a long name", "NAME=" + longName + "\n", nullptr, 0, 0, 0},
    };
    struct utsname uts;
    ASSERT_EQ(uname(&uts), 0);
    for (const auto& c : cases)
    {
        const std::string path = folder.Path("os-release");
        quor::test::WriteText(path, c.text);
        ORU_SYSTEM_INFO info;
        memset(&info, 0xAA, sizeof(info));
        ASSERT_EQ(OruSystemInfo_FillFromFile(&info, path.c_str()), 1) << c.what;
        EXPECT_EQ(+info.hdr.typ, 1) << c.what;
        EXPECT_EQ(+info.hdr.flags, ORU_SYSTEM_INFO_FLAG_KERNEL) << c.what;
        EXPECT_EQ(+info.platform, ORU_SYSTEM_PLATFORM_LINUX) << c.what;
        EXPECT_EQ(+info.versionMajor, c.major) << c.what;
        EXPECT_EQ(+info.versionMinor, c.minor) << c.what;
        EXPECT_EQ(+info.versionPatch, c.patch) << c.what;
        EXPECT_EQ(+info.edition.length, 0) << c.what;
        if (c.display)
            EXPECT_STREQ(info.displayVersion.text, c.display) << c.what;
        else
            EXPECT_EQ(std::string(info.displayVersion.text), longName.substr(0, 63)) << c.what;
        EXPECT_STREQ(info.kernelName.text, uts.sysname) << c.what;
        EXPECT_EQ(std::string(info.release.text), std::string(uts.release).substr(0, 31));
        // The record goes out as it is.
        OruStreamPtr out = WriteStream(1);
        EXPECT_EQ(OruProto_WriteSystemInfo(out.get(), &info, 0), 1) << c.what;
    }
    ORU_SYSTEM_INFO missing{};
    ASSERT_EQ(OruSystemInfo_FillFromFile(&missing, folder.Path("absent").c_str()), 1);
    EXPECT_STREQ(missing.displayVersion.text, "Linux 0.0.0");
    EXPECT_EQ(OruSystemInfo_Fill(nullptr), -1);
}
