/*
 * Fuzz target: SRD messages and delegated blobs. The first byte picks what
 * reads the rest: 0 a message (read, validated, written back), 1 a blob
 * (decoded, encoded again), 2 and 3 the exchange of the server and of the
 * client, fed the rest as records of [u16 length][bytes] (the client takes
 * its first step before the first record).
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "srd/srd.h"
#include "srd/srd_message.h"
#include "fuzz/fuzz_support.h"

namespace
{

using quor::srd::SrdBlob;
using quor::srd::SrdError;
using quor::srd::SrdMessage;

void Message(const uint8_t* data, size_t size)
{
    SrdMessage message;
    SrdError error;
    if (!SrdMessage::read(data, size, &message, &error))
        return;
    (void)message.validate(&error);
    std::vector<uint8_t> out;
    (void)message.write(&out, &error);
}

void Blob(const uint8_t* data, size_t size)
{
    SrdBlob blob;
    SrdError error;
    if (!SrdBlob::decode(data, size, &blob, &error))
        return;
    OruSecretBytes out;
    (void)blob.encode(&out, &error);
}

void Exchange(const uint8_t* data, size_t size, bool server)
{
    Srd* srd = Srd_New(server ? 1 : 0, 0);
    if (!srd)
        return;
    int state = server ? 1 : Srd_Input(srd, nullptr, 0);
    for (size_t at = 0; state == 1 && at + 2 <= size;)
    {
        const size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (length > size - at)
            break;
        state = Srd_Input(srd, data + at, static_cast<int>(length));
        at += length;
        uint8_t output[4096];
        (void)Srd_Output(srd, output, sizeof(output));
    }
    Srd_Free(srd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1)
        return 0;
    switch (data[0] & 3)
    {
    case 0:
        Message(data + 1, size - 1);
        break;
    case 1:
        Blob(data + 1, size - 1);
        break;
    default:
        Exchange(data + 1, size - 1, (data[0] & 3) == 2);
        break;
    }
    return 0;
}
