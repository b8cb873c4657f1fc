/*
 * Tests of the delegation exchange: whole exchanges between a client and a
 * server engine (with and without skip mode, each key size, with channel
 * binding), the refusal of out-of-turn, tampered and foreign messages, and
 * the plain-function interface's buffers, blob, keys and records.
 */
#include "srd/srd.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace srd_test
{

namespace
{

using Bytes = std::vector<uint8_t>;
using quor::srd::SrdError;
using quor::srd::SrdErrorKind;

/* Offsets inside the messages (after the 8-byte header). */
constexpr size_t kSeqOffset = 5;
constexpr size_t kFlagsOffset = 6;
constexpr size_t kCiphersOffset = 8;
constexpr size_t kKeySizeOffset = 12;

void PutU16(Bytes* bytes, size_t offset, uint16_t value)
{
    (*bytes)[offset] = static_cast<uint8_t>(value & 0xFF);
    (*bytes)[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(Bytes* bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; i++)
        (*bytes)[offset + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const Bytes& bytes, size_t offset)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; i++)
        value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

/* One step through the class: the produced bytes, or the error. */
struct Step
{
    bool ok = false;
    bool finished = false;
    Bytes output;
    SrdError error;
};

Step StepOf(quor::srd::Srd* side, const Bytes& input)
{
    Step step;
    step.ok =
        side->authenticate(input.data(), input.size(), &step.output, &step.finished, &step.error);
    return step;
}

/* A client and a server engine and the messages that passed between them. */
struct Exchange
{
    quor::srd::Srd client;
    quor::srd::Srd server;
    Bytes initiate, offer, accept, confirm, delegate;

    explicit Exchange(bool skip = false, bool blob = true) : client(false, skip), server(true, skip)
    {
        if (blob)
            client.set_raw_blob(
                quor::srd::SrdBlob("Logon", reinterpret_cast<const uint8_t*>("data"), 4));
    }

    /* Runs the steps in order, from where the last call stopped, up to
     * (not including) step number stop (1 Initiate ... 6 the server's
     * last); each step must succeed. */
    void RunUntil(int stop)
    {
        Bytes* outputs[] = {&initiate, &offer, &accept, &confirm, &delegate, nullptr};
        const Bytes* inputs[] = {nullptr, &initiate, &offer, &accept, &confirm, &delegate};
        for (; done < stop && done < 6; done++)
        {
            quor::srd::Srd* side = done % 2 == 0 ? &client : &server;
            if (inputs[done] && inputs[done]->empty())
                return;
            const Step s = StepOf(side, inputs[done] ? *inputs[done] : Bytes{});
            ASSERT_TRUE(s.ok) << done << ": " << s.error.to_string();
            if (outputs[done])
                *outputs[done] = s.output;
        }
    }

    int done = 0;
};

/* A step through the plain functions: result and pending output. */
int Input(Srd* srd, const Bytes& input, Bytes* output)
{
    const int result =
        Srd_Input(srd, input.empty() ? nullptr : input.data(), static_cast<int>(input.size()));
    output->clear();
    const int pending = Srd_Output(srd, nullptr, 0);
    if (pending > 0)
    {
        output->resize(static_cast<size_t>(pending));
        EXPECT_EQ(pending, Srd_Output(srd, output->data(), pending));
    }
    return result;
}

Bytes Key(Srd* srd, bool delegation)
{
    Bytes key(32);
    const int copied = delegation ? Srd_GetDelegationKey(srd, key.data(), 32)
                                  : Srd_GetIntegrityKey(srd, key.data(), 32);
    EXPECT_EQ(32, copied);
    return key;
}

} // namespace

// A whole exchange through the plain functions delegates the blob and
// leaves both sides with the same non-zero keys; the step results follow
// the table 1, 1, 1, 0 (client) and 1, 1, 0 (server).
TEST(SrdExchange, DelegatesBlobThroughPlainFunctions)
{
    Srd* client = Srd_New(0, 0);
    Srd* server = Srd_New(1, 0);
    const uint8_t data[] = {5, 0, 2, 0, 'a', 'l', 'i', 'c', 'e', 0, 'p', 'w', 0};
    ASSERT_EQ(1, Srd_SetBlob(client, "Logon", 6, data, sizeof(data)));
    Bytes initiate, offer, accept, confirm, delegate, none;
    EXPECT_EQ(1, Input(client, {}, &initiate));
    EXPECT_EQ(1, Input(server, initiate, &offer));
    EXPECT_EQ(1, Input(client, offer, &accept));
    EXPECT_EQ(1, Input(server, accept, &confirm));
    EXPECT_EQ(0, Input(client, confirm, &delegate));
    EXPECT_EQ(0, Input(server, delegate, &none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(560u, offer.size());
    EXPECT_EQ(368u, accept.size());
    EXPECT_EQ(72u, confirm.size());

    char name[6];
    EXPECT_EQ(6, Srd_GetBlobName(server, nullptr, 0));
    EXPECT_EQ(-1, Srd_GetBlobName(server, name, 5));
    EXPECT_EQ(6, Srd_GetBlobName(server, name, 6));
    EXPECT_EQ(0, memcmp("Logon", name, 6));
    Bytes received(static_cast<size_t>(Srd_GetBlobData(server, nullptr, 0)));
    EXPECT_EQ(static_cast<int>(sizeof(data)),
              Srd_GetBlobData(server, received.data(), static_cast<int>(received.size())));
    EXPECT_EQ(Bytes(data, data + sizeof(data)), received);

    EXPECT_EQ(Key(client, true), Key(server, true));
    EXPECT_EQ(Key(client, false), Key(server, false));
    EXPECT_NE(Bytes(32, 0), Key(client, true));
    EXPECT_NE(Key(client, true), Key(client, false));
    EXPECT_EQ(quor::srd::Cipher::XChaCha20, client->get_cipher());
    EXPECT_EQ(quor::srd::Cipher::XChaCha20, server->get_cipher());
    Srd_Free(client);
    Srd_Free(server);
}

// The server takes the key size of the Initiate and answers with an Offer
// of 48 + 2 x key size bytes; a 256-byte client refuses any other size.
TEST(SrdExchange, KeySizes)
{
    for (uint16_t keySize : {256, 512, 1024})
    {
        Exchange x;
        x.RunUntil(1);
        PutU16(&x.initiate, kKeySizeOffset, keySize);
        const Step offer = StepOf(&x.server, x.initiate);
        ASSERT_TRUE(offer.ok) << keySize;
        EXPECT_EQ(48u + 2u * keySize, offer.output.size()) << keySize;
        EXPECT_EQ(keySize, x.server.key_size());
        const Step accept = StepOf(&x.client, offer.output);
        EXPECT_EQ(keySize == 256, accept.ok) << keySize;
        if (keySize != 256)
        {
            EXPECT_EQ("Protocol error: Key size received in offer message is not equal to key "
                      "size sent to server",
                      accept.error.to_string());
        }
    }
    Exchange x;
    x.RunUntil(1);
    PutU16(&x.initiate, kKeySizeOffset, 2048);
    EXPECT_EQ(SrdErrorKind::InvalidKeySize, StepOf(&x.server, x.initiate).error.kind);
}

// The client's first step leaves a 16-byte Initiate: sequence 0, ciphers
// 0x300, key size 256, no flags.
TEST(SrdExchange, FirstClientStep)
{
    Srd* client = Srd_New(0, 0);
    Bytes initiate;
    EXPECT_EQ(1, Input(client, {}, &initiate));
    ASSERT_EQ(16u, initiate.size());
    EXPECT_EQ(0x00445253u, GetU32(initiate, 0));
    EXPECT_EQ(1, initiate[4]);
    EXPECT_EQ(0, initiate[kSeqOffset]);
    EXPECT_EQ(0, initiate[kFlagsOffset]);
    EXPECT_EQ(0x00000300u, GetU32(initiate, kCiphersOffset));
    EXPECT_EQ(256, initiate[kKeySizeOffset] | (initiate[kKeySizeOffset + 1] << 8));
    Srd_Free(client);
}

// Skip mode: the server finishes with the Confirm, the client finishes on
// it with nothing to send, both hold the same keys, and a further step on
// the server fails.
TEST(SrdExchange, SkipModeAgreesOnKeys)
{
    Srd* client = Srd_New(0, 1);
    Srd* server = Srd_New(1, 1);
    Bytes initiate, offer, accept, confirm, none;
    EXPECT_EQ(1, Input(client, {}, &initiate));
    EXPECT_EQ(1, Input(server, initiate, &offer));
    EXPECT_EQ(1, Input(client, offer, &accept));
    EXPECT_EQ(0, Input(server, accept, &confirm));
    EXPECT_FALSE(confirm.empty());
    EXPECT_EQ(0, Input(client, confirm, &none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(Key(client, true), Key(server, true));
    EXPECT_EQ(-1, Input(server, accept, &none));
    EXPECT_EQ(0, Srd_GetBlobName(server, nullptr, 0));
    for (const Bytes& message : {initiate, offer, accept, confirm})
        EXPECT_TRUE(message[kFlagsOffset] & 0x04);
    Srd_Free(client);
    Srd_Free(server);
}

// A skip-mode client and a server without skip (and the reverse) fail at
// the server's first step with the skip texts.
TEST(SrdExchange, SkipMismatch)
{
    struct Case
    {
        bool clientSkip;
        const char* text;
    };
    const Case cases[] = {{true, "Protocol error: SRD_FLAG_SKIP not expected"},
                          {false, "Protocol error: SRD_FLAG_SKIP expected"}};
    for (const Case& c : cases)
    {
        quor::srd::Srd client(false, c.clientSkip);
        quor::srd::Srd server(true, !c.clientSkip);
        const Step initiate = StepOf(&client, {});
        ASSERT_TRUE(initiate.ok);
        const Step offer = StepOf(&server, initiate.output);
        ASSERT_FALSE(offer.ok);
        EXPECT_EQ(c.text, offer.error.to_string());
    }
}

// Messages out of turn are refused with BadSequence: an Offer to a fresh
// server, a replayed Initiate, a right message with seq_num one too high,
// and any step after the end.
TEST(SrdExchange, OutOfTurn)
{
    Exchange x;
    x.RunUntil(3);
    quor::srd::Srd fresh(true, false);
    Step s = StepOf(&fresh, x.offer);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(SrdErrorKind::BadSequence, s.error.kind);

    quor::srd::Srd client(false, false);
    ASSERT_TRUE(StepOf(&client, {}).ok);
    Bytes offer = x.offer;
    offer[kSeqOffset] = 2;
    s = StepOf(&client, offer);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(SrdErrorKind::BadSequence, s.error.kind);

    s = StepOf(&x.server, x.initiate);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(SrdErrorKind::BadSequence, s.error.kind);

    Exchange done;
    done.RunUntil(6);
    s = StepOf(&done.server, done.delegate);
    EXPECT_EQ(SrdErrorKind::BadSequence, s.error.kind);
    s = StepOf(&done.client, done.confirm);
    EXPECT_EQ(SrdErrorKind::BadSequence, s.error.kind);
}

// The client picks the cipher from the Offer's word: 0x100 gives ChaCha20
// in the Accept; 0x001 (none) has no common cipher.
TEST(SrdExchange, ClientCipherChoice)
{
    struct Case
    {
        uint32_t offered;
        bool ok;
        uint32_t chosen;
    };
    const Case cases[] = {{0x300, true, 0x200},
                          {0x100, true, 0x100},
                          {0x200, true, 0x200},
                          {0x001, false, 0},
                          {0x000, false, 0}};
    for (const Case& c : cases)
    {
        Exchange x;
        x.RunUntil(2);
        PutU32(&x.offer, kCiphersOffset, c.offered);
        const Step accept = StepOf(&x.client, x.offer);
        ASSERT_EQ(c.ok, accept.ok) << c.offered;
        if (!c.ok)
        {
            EXPECT_EQ(SrdErrorKind::Cipher, accept.error.kind);
            continue;
        }
        EXPECT_EQ(c.chosen, GetU32(accept.output, kCiphersOffset));
    }
}

// The server refuses an Accept that names two ciphers, none, or one it
// does not hold.
TEST(SrdExchange, ServerCipherCheck)
{
    for (uint32_t word : {0x300u, 0x000u, 0x001u, 0x400u})
    {
        Exchange x;
        x.RunUntil(3);
        PutU32(&x.accept, kCiphersOffset, word);
        const Step confirm = StepOf(&x.server, x.accept);
        EXPECT_FALSE(confirm.ok) << word;
        EXPECT_EQ(SrdErrorKind::Cipher, confirm.error.kind) << word;
    }
    Exchange x;
    ASSERT_TRUE(x.server.set_ciphers({quor::srd::Cipher::XChaCha20}, nullptr));
    x.RunUntil(2);
    PutU32(&x.offer, kCiphersOffset, 0x100);
    const Step accept = StepOf(&x.client, x.offer);
    ASSERT_TRUE(accept.ok);
    const Step confirm = StepOf(&x.server, accept.output);
    EXPECT_EQ(SrdErrorKind::Cipher, confirm.error.kind);
}

// A cipher list holding the "none" id is refused and the old list stays.
TEST(SrdExchange, SetCiphers)
{
    quor::srd::Srd side(false, false);
    SrdError error;
    EXPECT_FALSE(side.set_ciphers({quor::srd::Cipher::ChaCha20, quor::srd::Cipher::None}, &error));
    EXPECT_EQ(SrdErrorKind::Cipher, error.kind);
    Step initiate = StepOf(&side, {});
    ASSERT_TRUE(initiate.ok);
    EXPECT_EQ(0x300u, GetU32(initiate.output, kCiphersOffset));

    quor::srd::Srd empty(false, false);
    ASSERT_TRUE(empty.set_ciphers({}, nullptr));
    EXPECT_EQ(SrdErrorKind::Cipher, StepOf(&empty, {}).error.kind);
}

// One flipped bit anywhere in a MAC-protected message fails the receiver:
// the Confirm's cbt or mac at the client, the Accept's nonce, cbt or mac
// and the Delegate's blob or mac at the server.
TEST(SrdExchange, TamperedMessagesAreRefused)
{
    struct Case
    {
        const char* name;
        int message; /* 3 Accept, 4 Confirm, 5 Delegate */
        long offset; /* from the start; negative: from the end */
        SrdErrorKind kind;
    };
    const Case cases[] = {
        {"confirm cbt", 4, 8, SrdErrorKind::InvalidMac},
        {"confirm mac", 4, -1, SrdErrorKind::InvalidMac},
        {"accept nonce", 3, 16 + 256, SrdErrorKind::InvalidMac},
        {"accept cbt", 3, 16 + 256 + 32, SrdErrorKind::InvalidMac},
        {"accept mac", 3, -32, SrdErrorKind::InvalidMac},
        {"accept public key", 3, 16 + 255, SrdErrorKind::InvalidMac},
        {"delegate blob", 5, 12, SrdErrorKind::InvalidMac},
        {"delegate mac", 5, -5, SrdErrorKind::InvalidMac},
    };
    for (const Case& c : cases)
    {
        Exchange x;
        x.RunUntil(c.message);
        Bytes* message = c.message == 3 ? &x.accept : c.message == 4 ? &x.confirm : &x.delegate;
        const size_t at = c.offset >= 0 ? static_cast<size_t>(c.offset)
                                        : message->size() - static_cast<size_t>(-c.offset);
        (*message)[at] ^= 0x01;
        quor::srd::Srd* receiver = c.message == 4 ? &x.client : &x.server;
        const Step s = StepOf(receiver, *message);
        EXPECT_FALSE(s.ok) << c.name;
        EXPECT_EQ(c.kind, s.error.kind) << c.name << ": " << s.error.to_string();
        EXPECT_FALSE(x.server.get_raw_blob().has_value() && c.message == 5) << c.name;
    }
}

// An Offer whose public value is 0, 1 or prime - 1, or whose group is not
// the published one of its key size, is refused before any key is derived.
TEST(SrdExchange, ForeignGroupAndPublicValue)
{
    constexpr size_t kGenerator = 14;
    constexpr size_t kPrime = 16;
    constexpr size_t kPublic = kPrime + 256;
    struct Case
    {
        const char* name;
        int patch;
        SrdErrorKind kind;
    };
    const Case cases[] = {
        {"public 0", 0, SrdErrorKind::Crypto},   {"public 1", 1, SrdErrorKind::Crypto},
        {"public p-1", 2, SrdErrorKind::Crypto}, {"public p", 3, SrdErrorKind::Crypto},
        {"generator 3", 4, SrdErrorKind::Proto}, {"prime changed", 5, SrdErrorKind::Proto},
    };
    for (const Case& c : cases)
    {
        Exchange x;
        x.RunUntil(2);
        Bytes& offer = x.offer;
        const Bytes prime(offer.begin() + kPrime, offer.begin() + kPublic);
        switch (c.patch)
        {
        case 0:
        case 1:
            std::fill(offer.begin() + kPublic, offer.begin() + kPublic + 256, 0);
            offer[kPublic + 255] = static_cast<uint8_t>(c.patch);
            break;
        case 2:
            std::copy(prime.begin(), prime.end(), offer.begin() + kPublic);
            offer[kPublic + 255] -= 1; /* the prime is odd: no borrow */
            break;
        case 3:
            std::copy(prime.begin(), prime.end(), offer.begin() + kPublic);
            break;
        case 4:
            offer[kGenerator + 1] = 3;
            break;
        default:
            offer[kPrime + 100] ^= 0x10;
            break;
        }
        const Step s = StepOf(&x.client, offer);
        EXPECT_FALSE(s.ok) << c.name;
        EXPECT_EQ(c.kind, s.error.kind) << c.name << ": " << s.error.to_string();
        const quor::srd::SrdBytes32 key = x.client.get_delegation_key();
        EXPECT_EQ(Bytes(32, 0), Bytes(key.begin(), key.end())) << c.name;
    }
}

// A client without a blob fails its third step with MissingBlob.
TEST(SrdExchange, MissingBlob)
{
    Exchange x(false, false);
    x.RunUntil(4);
    const Step s = StepOf(&x.client, x.confirm);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(SrdErrorKind::MissingBlob, s.error.kind);
}

// Channel binding: equal certificate bytes on both sides succeed with
// non-zero tokens; different bytes fail the server with InvalidCbt; a
// binding client against a server without certificate data is refused
// with InvalidCert.
TEST(SrdExchange, ChannelBinding)
{
    const uint8_t cert[] = {1, 2, 3, 4};
    const uint8_t other[] = {1, 2, 3, 5};
    {
        Exchange x;
        x.client.set_cert_data(cert, sizeof(cert));
        x.server.set_cert_data(cert, sizeof(cert));
        x.RunUntil(6);
        ASSERT_TRUE(x.server.get_raw_blob().has_value());
        EXPECT_TRUE(x.initiate[kFlagsOffset] & 0x02);
        EXPECT_NE(Bytes(32, 0), Bytes(x.confirm.begin() + 8, x.confirm.begin() + 40));
    }
    {
        Exchange x;
        x.client.set_cert_data(cert, sizeof(cert));
        x.server.set_cert_data(other, sizeof(other));
        x.RunUntil(3);
        const Step s = StepOf(&x.server, x.accept);
        EXPECT_EQ(SrdErrorKind::InvalidCbt, s.error.kind) << s.error.to_string();
    }
    {
        Exchange x;
        x.client.set_cert_data(cert, sizeof(cert));
        x.RunUntil(1);
        const Step s = StepOf(&x.server, x.initiate);
        EXPECT_EQ(SrdErrorKind::InvalidCert, s.error.kind) << s.error.to_string();
    }
    {
        /* Without binding both tokens are zero. */
        Exchange x;
        x.RunUntil(5);
        EXPECT_EQ(Bytes(32, 0), Bytes(x.confirm.begin() + 8, x.confirm.begin() + 40));
    }
}

// Srd_Output copies only into a buffer large enough; the pending output
// stays until the next Srd_Input, and a failed step leaves none.
TEST(SrdPlain, OutputBuffer)
{
    Srd* client = Srd_New(0, 0);
    EXPECT_EQ(0, Srd_Output(client, nullptr, 0));
    EXPECT_EQ(1, Srd_Input(client, nullptr, 0));
    Bytes buffer(16);
    EXPECT_EQ(16, Srd_Output(client, nullptr, 0));
    EXPECT_EQ(-1, Srd_Output(client, buffer.data(), 15));
    EXPECT_EQ(16, Srd_Output(client, buffer.data(), 16));
    EXPECT_EQ(16, Srd_Output(client, buffer.data(), 16));
    const uint8_t junk[] = {1, 2, 3};
    EXPECT_EQ(-1, Srd_Input(client, junk, sizeof(junk)));
    EXPECT_EQ(0, Srd_Output(client, nullptr, 0));
    EXPECT_EQ(-1, Srd_Input(client, junk, -1));
    Srd_Free(client);
}

// Srd_SetBlob refuses names without their NUL, with a NUL inside or not in
// UTF-8, keeping the previous blob.
TEST(SrdPlain, SetBlob)
{
    struct Case
    {
        const char* name;
        int length;
        int result;
    };
    const Case cases[] = {
        {"Logon", 6, 1},
        {"Logon", 5, -1},
        {"Logon", 0, -1},
        {"Lo\0on", 6, -1},
        {"\xC3\xA9t\xC3\xA9", 6, 1},
        {"\xC3(", 3, -1},
        {"\xE0\x80\xAF", 4, -1},
        {"\xED\xA0\x80", 4, -1},
        {"", 1, 1},
    };
    for (const Case& c : cases)
    {
        Srd* side = Srd_New(0, 0);
        const uint8_t data[] = {9};
        ASSERT_EQ(1, Srd_SetBlob(side, "Old", 4, data, 1));
        EXPECT_EQ(c.result, Srd_SetBlob(side, c.name, c.length, data, 1)) << c.length;
        char name[8] = {};
        const int length = Srd_GetBlobName(side, name, sizeof(name));
        if (c.result == 1)
            EXPECT_EQ(c.length, length);
        else
            EXPECT_STREQ("Old", name);
        Srd_Free(side);
    }
}

// The key getters: 32 without a buffer, -1 for a short buffer, and the
// 64 bytes of get_keys are the two keys in order.
TEST(SrdPlain, Keys)
{
    Exchange x;
    x.RunUntil(6);
    EXPECT_EQ(32, Srd_GetDelegationKey(&x.client, nullptr, 0));
    uint8_t key[32];
    EXPECT_EQ(-1, Srd_GetIntegrityKey(&x.client, key, 31));
    const auto keys = x.client.get_keys();
    EXPECT_EQ(0, memcmp(keys.data(), x.client.get_delegation_key().data(), 32));
    EXPECT_EQ(0, memcmp(keys.data() + 32, x.client.get_integrity_key().data(), 32));
}

// Records: refused before the exchange has finished; after it, lengths
// that are not a multiple of 16 are refused, a query gives length + 32,
// and a record made on one side decrypts on the other.
TEST(SrdPlain, Records)
{
    Exchange x(true);
    const Bytes data(32, 0x42);
    Bytes output(64);
    int outputLength = 64;
    EXPECT_EQ(-1, Srd_Encrypt(&x.client, data.data(), 32, output.data(), &outputLength));
    x.RunUntil(3);
    /* The client holds keys now, but the server has not proven them. */
    EXPECT_EQ(-1, Srd_Encrypt(&x.client, data.data(), 32, output.data(), &outputLength));
    x.RunUntil(5);
    outputLength = 0;
    EXPECT_EQ(-1, Srd_Encrypt(&x.client, data.data(), 20, nullptr, &outputLength));
    EXPECT_EQ(0, Srd_Encrypt(&x.client, data.data(), 32, nullptr, &outputLength));
    EXPECT_EQ(64, outputLength);
    EXPECT_EQ(1, Srd_Encrypt(&x.client, data.data(), 32, output.data(), &outputLength));
    Bytes plain(32);
    int plainLength = 32;
    EXPECT_EQ(-1, Srd_Decrypt(&x.server, output.data(), 31, plain.data(), &plainLength));
    EXPECT_EQ(1, Srd_Decrypt(&x.server, output.data(), 64, plain.data(), &plainLength));
    EXPECT_EQ(32, plainLength);
    EXPECT_EQ(data, plain);
}

} // namespace srd_test
