/*
 * Unit tests of the delegation key agreement, key derivation, transcript
 * MAC and channel-binding token, with published SHA-256 and HMAC-SHA256
 * vectors.
 */
#include "srd/srd_keys.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "srd/srd_test_support.h"

using namespace quor::srd;
using quor::srd_test::Hex;
using quor::srd_test::ToHex;

namespace
{

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

SrdBytes32 Filled(uint8_t value)
{
    SrdBytes32 b;
    b.fill(value);
    return b;
}

std::vector<uint8_t> Written(const SrdMessage& m)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(m.write(&out, nullptr));
    return out;
}

/* An Initiate, an Offer and an Accept as the wire carries them. */
SrdTranscript SampleTranscript()
{
    SrdTranscript t;
    t.push_back(Written(SrdInitiate::make(0, false, 0x300, 256)));
    std::vector<uint8_t> value(256, 0x33);
    SrdOffer offer;
    EXPECT_TRUE(SrdOffer::make(1, false, 0x300, 256, Hex("0002").data(), 2, value.data(), 256,
                               value.data(), 256, Filled(0x44), &offer, nullptr));
    t.push_back(Written(offer));
    SrdAccept accept;
    EXPECT_TRUE(SrdAccept::make(2, false, 0x200, 256, value.data(), 256, Filled(0x55), Filled(0),
                                &accept, nullptr));
    accept.mac = Filled(0x99);
    t.push_back(Written(accept));
    return t;
}

} // namespace

/* SHA-256 of "abc" matches FIPS 180-2. */
TEST(SrdKeysTest, Sha256PublishedVector)
{
    uint8_t out[32];
    ASSERT_TRUE(sha256(reinterpret_cast<const uint8_t*>("abc"), 3, out, nullptr));
    EXPECT_EQ(ToHex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

/* HMAC-SHA256 matches RFC 4231 test cases 1 to 4, 6 and 7. */
TEST(SrdKeysTest, HmacSha256Rfc4231)
{
    struct Case
    {
        std::vector<uint8_t> key;
        std::vector<uint8_t> data;
        const char* mac;
    };
    const Case cases[] = {
        {std::vector<uint8_t>(20, 0x0b), Bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::vector<uint8_t>(131, 0xaa),
         Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::vector<uint8_t>(131, 0xaa),
         Bytes("This is a test using a larger than block-size key and a larger than block-size "
               "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases)
    {
        uint8_t out[32];
        ASSERT_TRUE(
            hmac_sha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out, nullptr));
        EXPECT_EQ(ToHex(out, 32), c.mac);
    }
}

/* The three key sizes select their group; others are InvalidKeySize. */
TEST(SrdKeysTest, GroupsByKeySize)
{
    struct Case
    {
        uint16_t key_size;
        const char* generator;
        const char* prime_head;
        const char* prime_tail;
    };
    const Case cases[] = {
        {256, "0002", "ac6bdb41324a9a9b", "0fa7111f9e4aff73"},
        {512, "0005", "ffffffffffffffffc90fdaa22168c234", "4df435c934063199ffffffffffffffff"},
        {1024, "0013", "ffffffffffffffffc90fdaa22168c234", "60c980dd98edd3dfffffffffffffffff"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key_size);
        SrdDhGroup group;
        ASSERT_TRUE(dh_group(c.key_size, &group, nullptr));
        EXPECT_TRUE(valid_key_size(c.key_size));
        EXPECT_EQ(ToHex(group.generator, 2), c.generator);
        std::string head(c.prime_head), tail(c.prime_tail);
        EXPECT_EQ(ToHex(group.prime, head.size() / 2), head);
        EXPECT_EQ(ToHex(group.prime + c.key_size - tail.size() / 2, tail.size() / 2), tail);
    }
    for (uint16_t bad : {0, 128, 255, 257, 768, 2048, 65535})
    {
        SrdDhGroup group;
        SrdError error;
        EXPECT_FALSE(dh_group(bad, &group, &error));
        EXPECT_EQ(error.kind, SrdErrorKind::InvalidKeySize);
        EXPECT_FALSE(valid_key_size(bad));
    }
}

/* Both sides reach the same secret in every group; public values are key_size wide. */
TEST(SrdKeysTest, AgreementInEveryGroup)
{
    for (uint16_t key_size : {256, 512, 1024})
    {
        SCOPED_TRACE(key_size);
        SrdDhGroup g;
        ASSERT_TRUE(dh_group(key_size, &g, nullptr));
        OruSecretBytes a, b;
        ASSERT_TRUE(dh_private_key(key_size, &a, nullptr));
        ASSERT_TRUE(dh_private_key(key_size, &b, nullptr));
        EXPECT_EQ(a.size(), key_size);
        std::vector<uint8_t> pa, pb;
        ASSERT_TRUE(dh_public_key(g.generator, 2, g.prime, key_size, a, key_size, &pa, nullptr));
        ASSERT_TRUE(dh_public_key(g.generator, 2, g.prime, key_size, b, key_size, &pb, nullptr));
        EXPECT_EQ(pa.size(), key_size);
        EXPECT_EQ(pb.size(), key_size);
        OruSecretBytes sa, sb;
        ASSERT_TRUE(dh_shared_secret(pb.data(), pb.size(), g.prime, key_size, a, &sa, nullptr));
        ASSERT_TRUE(dh_shared_secret(pa.data(), pa.size(), g.prime, key_size, b, &sb, nullptr));
        EXPECT_EQ(sa, sb);
        ASSERT_FALSE(sa.empty());
        EXPECT_NE(sa[0], 0);
    }
}

/* A small public value keeps its leading zero bytes up to key_size. */
TEST(SrdKeysTest, PublicValueIsLeftPadded)
{
    SrdDhGroup g;
    ASSERT_TRUE(dh_group(256, &g, nullptr));
    OruSecretBytes one(256, 0);
    one[255] = 3; /* 2^3 = 8 */
    std::vector<uint8_t> pub;
    ASSERT_TRUE(dh_public_key(g.generator, 2, g.prime, 256, one, 256, &pub, nullptr));
    ASSERT_EQ(pub.size(), 256u);
    EXPECT_EQ(pub[255], 8);
    for (size_t i = 0; i < 255; i++)
        EXPECT_EQ(pub[i], 0);
}

/* A secret whose top byte is zero is kept minimal: 255 bytes, not 256. */
TEST(SrdKeysTest, SharedSecretIsMinimal)
{
    SrdDhGroup g;
    ASSERT_TRUE(dh_group(256, &g, nullptr));
    OruSecretBytes one(256, 0);
    one[255] = 1; /* the secret is the peer's value itself */
    std::vector<uint8_t> peer(256, 0x11);
    peer[0] = 0;
    OruSecretBytes secret;
    ASSERT_TRUE(dh_shared_secret(peer.data(), peer.size(), g.prime, 256, one, &secret, nullptr));
    EXPECT_EQ(secret.size(), 255u);
    EXPECT_EQ(secret, OruSecretBytes(peer.begin() + 1, peer.end()));
}

/* Peer values 0, 1, p - 1, p and above are refused; 2 and p - 2 are taken. */
TEST(SrdKeysTest, PeerValueRange)
{
    SrdDhGroup g;
    ASSERT_TRUE(dh_group(256, &g, nullptr));
    OruSecretBytes x;
    ASSERT_TRUE(dh_private_key(256, &x, nullptr));
    std::vector<uint8_t> p(g.prime, g.prime + 256);
    auto minus = [&](uint8_t d)
    {
        std::vector<uint8_t> v = p;
        v[255] = static_cast<uint8_t>(v[255] - d); /* the prime ends in 0x73 */
        return v;
    };
    auto plus_one = [&]
    {
        std::vector<uint8_t> v = p;
        v[255]++;
        return v;
    };
    struct Case
    {
        std::vector<uint8_t> value;
        bool ok;
    };
    const Case cases[] = {
        {{}, false},         {{0}, false},
        {{1}, false},        {{0, 0, 1}, false},
        {minus(1), false},   {p, false},
        {plus_one(), false}, {std::vector<uint8_t>(300, 0xff), false},
        {{2}, true},         {minus(2), true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    {
        SCOPED_TRACE(i);
        OruSecretBytes s;
        SrdError error;
        EXPECT_EQ(dh_shared_secret(cases[i].value.data(), cases[i].value.size(), g.prime, 256, x,
                                   &s, &error),
                  cases[i].ok);
        if (!cases[i].ok)
        {
            EXPECT_EQ(error.kind, SrdErrorKind::Crypto);
        }
    }
}

/* An even or zero prime from a peer fails with Crypto. */
TEST(SrdKeysTest, BadPrimeIsCrypto)
{
    OruSecretBytes x(256, 7);
    std::vector<uint8_t> even(256, 0xff);
    even[255] = 0xfe;
    std::vector<uint8_t> zero(256, 0);
    std::vector<uint8_t> pub;
    SrdError error;
    EXPECT_FALSE(dh_public_key(Hex("0002").data(), 2, even.data(), 256, x, 256, &pub, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::Crypto);
    EXPECT_FALSE(dh_public_key(Hex("0002").data(), 2, zero.data(), 256, x, 256, &pub, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::Crypto);
    OruSecretBytes s;
    std::vector<uint8_t> peer{5};
    EXPECT_FALSE(dh_shared_secret(peer.data(), 1, even.data(), 256, x, &s, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::Crypto);
}

/* The three derived values are the published digests of the nonces and secret. */
TEST(SrdKeysTest, DeriveKeysKnownAnswer)
{
    const uint8_t secret[] = {3, 4, 5};
    SrdKeys keys;
    ASSERT_TRUE(derive_keys(Filled(1), Filled(2), secret, sizeof(secret), &keys, nullptr));
    EXPECT_EQ(ToHex(keys.delegation_key),
              "45f6729c164edd5da83ddcbcf7b49368e737e4b170a69294cf61a70ea1c92d75");
    EXPECT_EQ(ToHex(keys.integrity_key),
              "5af69670146db94f0550e579aaffb87a0010419f4d8419d3d1e9ff43a4210c48");
    EXPECT_EQ(ToHex(keys.iv), "f818afd37a6dc3bc92fb44731011277006db4efa6e9023cd7468c02335d22a4d");
    keys.wipe();
    EXPECT_EQ(keys.delegation_key, Filled(0));
}

/* The MAC covers every entry, flagged entries without their last 32 bytes. */
TEST(SrdKeysTest, MacInputDropsTrailingMacs)
{
    SrdTranscript t = SampleTranscript();
    std::vector<uint8_t> input;
    input.insert(input.end(), t[0].begin(), t[0].end());
    input.insert(input.end(), t[1].begin(), t[1].end());
    input.insert(input.end(), t[2].begin(), t[2].end() - 32);
    SrdBytes32 key = Filled(0x17);
    uint8_t expected[32];
    ASSERT_TRUE(hmac_sha256(key.data(), 32, input.data(), input.size(), expected, nullptr));
    SrdBytes32 mac;
    ASSERT_TRUE(compute_mac(key, t, &mac, nullptr));
    EXPECT_EQ(ToHex(mac), ToHex(expected, 32));
    EXPECT_TRUE(verify_mac(key, t, mac, nullptr));
    /* The mac bytes themselves are not covered. */
    t[2].back() ^= 1;
    EXPECT_TRUE(verify_mac(key, t, mac, nullptr));
}

/* A changed bit in any covered byte, the key or the mac gives InvalidMac. */
TEST(SrdKeysTest, TamperedMacRefused)
{
    const SrdTranscript t = SampleTranscript();
    const SrdBytes32 key = Filled(0x17);
    SrdBytes32 mac;
    ASSERT_TRUE(compute_mac(key, t, &mac, nullptr));
    const size_t positions[][2] = {{0, 9}, {1, 20}, {1, 300}, {2, 12}, {2, t[2].size() - 33}};
    for (const auto& pos : positions)
    {
        SrdTranscript changed = t;
        changed[pos[0]][pos[1]] ^= 0x80;
        SrdError error;
        EXPECT_FALSE(verify_mac(key, changed, mac, &error));
        EXPECT_EQ(error.kind, SrdErrorKind::InvalidMac);
    }
    SrdBytes32 bad_mac = mac;
    bad_mac[31] ^= 1;
    SrdError error;
    EXPECT_FALSE(verify_mac(key, t, bad_mac, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::InvalidMac);
    EXPECT_FALSE(verify_mac(Filled(0x18), t, mac, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::InvalidMac);
}

/* Entries without a readable header, or flagged but too short, cannot be MACed. */
TEST(SrdKeysTest, UnreadableTranscriptEntry)
{
    std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x53, 0x52, 0x44},
        Hex("0053524401000000"),   /* wrong signature byte order */
        Hex("5352440003020100"),   /* flagged, no room for a mac */
        Hex("535244000302010000"), /* flagged, 9 bytes */
    };
    for (size_t i = 0; i < bad.size(); i++)
    {
        SCOPED_TRACE(i);
        SrdTranscript t = SampleTranscript();
        t.push_back(bad[i]);
        SrdBytes32 mac;
        SrdError error;
        EXPECT_FALSE(compute_mac(Filled(1), t, &mac, &error));
        EXPECT_EQ(error.to_string(), "Protocol error: MAC can't be calculated");
    }
}

/* Without binding the token is zero; with it, an HMAC of nonce and certificate. */
TEST(SrdKeysTest, ChannelBindingToken)
{
    SrdBytes32 key;
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> cert = Bytes("certificate");
    SrdBytes32 token;
    ASSERT_TRUE(channel_binding_token(false, nullptr, key, Filled(0xAA), &token, nullptr));
    EXPECT_EQ(token, Filled(0));
    ASSERT_TRUE(channel_binding_token(false, &cert, key, Filled(0xAA), &token, nullptr));
    EXPECT_EQ(token, Filled(0));
    ASSERT_TRUE(channel_binding_token(true, &cert, key, Filled(0xAA), &token, nullptr));
    EXPECT_EQ(ToHex(token), "c61901f44db0b8adabc142b259c0551640101df544c9587f97a7359523f4fe61");
}

/* Binding without certificate data is InvalidCert; a wrong token is InvalidCbt. */
TEST(SrdKeysTest, ChannelBindingFailures)
{
    const SrdBytes32 key = Filled(3);
    const std::vector<uint8_t> cert = Bytes("cert-a");
    const std::vector<uint8_t> other = Bytes("cert-b");
    const std::vector<uint8_t> empty;
    SrdBytes32 token;
    SrdError error;
    EXPECT_FALSE(channel_binding_token(true, nullptr, key, Filled(1), &token, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::InvalidCert);
    EXPECT_FALSE(channel_binding_token(true, &empty, key, Filled(1), &token, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::InvalidCert);
    ASSERT_TRUE(channel_binding_token(true, &cert, key, Filled(1), &token, nullptr));
    EXPECT_TRUE(verify_channel_binding_token(true, &cert, key, Filled(1), token, nullptr));
    EXPECT_FALSE(verify_channel_binding_token(true, &other, key, Filled(1), token, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::InvalidCbt);
    EXPECT_FALSE(verify_channel_binding_token(false, nullptr, key, Filled(1), token, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::InvalidCbt);
    EXPECT_TRUE(verify_channel_binding_token(false, nullptr, key, Filled(1), Filled(0), nullptr));
}
