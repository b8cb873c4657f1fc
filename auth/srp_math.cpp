/*
 * The arithmetic of the SRP mechanism (see srp_math.h): the group table,
 * hashing over parts, the number encodings and the derived values. Called
 * on the session's receive thread; reentrant.
 */
#include "auth/srp_math.h"

#include "rtc/dh_primes.h"

#include <atomic>
#include <cstring>

namespace
{

/* The groups: N as hexadecimal text, g as a small number. These are the
 * 1024- and 2048-bit groups of RFC 5054, appendix A, and the 4096- and
 * 8192-bit MODP primes of RFC 3526 with the generators RFC 5054 gives them.
 */
const char k1024Hex[] = "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576"
                        "D674DF7496EA81D3383B4813D692C6E0E0D5D8E250B98BE48E495C1D6089DAD1"
                        "5DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC"
                        "68EDBC3C05726CC02FD4CBF4976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3";

struct GroupDef
{
    const char* nHex;
    uint32_t g;
};

const GroupDef kGroups[ORU_SRP_GROUP_COUNT] = {
    {k1024Hex, 2},
    {kOruPrime2048Hex, 2},
    {kOruPrime4096Hex, 5},
    {kOruPrime8192Hex, 19},
};

const int kDigestTypes[] = {ORU_DIGEST_SHA1, ORU_DIGEST_SHA224, ORU_DIGEST_SHA256,
                            ORU_DIGEST_SHA384, ORU_DIGEST_SHA512};

std::atomic<OruSrpRandomFn> g_randomSource{nullptr};

OruSrpNum NewNum()
{
    OruCCStatus status = ORU_CC_SUCCESS;
    return OruSrpNum(OruCCCreateBigNum(&status));
}

/* x left-filled with zero bytes to width; false when x is longer. */
bool Pad(const OruSrpBytes& x, size_t width, OruSrpBytes* out)
{
    if (x.size() > width)
        return false;
    out->assign(width - x.size(), 0);
    out->insert(out->end(), x.begin(), x.end());
    return true;
}

/* The digest of the parts as a number. */
OruSrpNum HashToNum(int hashIndex, const OruSrpPart* parts, size_t count)
{
    uint8_t digest[ORU_DIGEST_MAX_LENGTH];
    if (!OruSrp_Hash(hashIndex, parts, count, digest))
        return nullptr;
    return OruSrp_NumFromBytes(digest, OruSrp_DigestLength(hashIndex));
}

} // namespace

int OruSrp_DigestType(int hashIndex)
{
    if (hashIndex < 0 || hashIndex >= static_cast<int>(sizeof(kDigestTypes) / sizeof(int)))
        return ORU_DIGEST_NONE;
    return kDigestTypes[hashIndex];
}

size_t OruSrp_DigestLength(int hashIndex)
{
    return oru_Digest_GetSize(OruSrp_DigestType(hashIndex));
}

bool OruSrp_LoadGroup(int index, OruSrpGroup* group)
{
    if (!group || index < 0 || index >= ORU_SRP_GROUP_COUNT)
        return false;
    OruCCStatus status = ORU_CC_SUCCESS;
    OruSrpNum N(CCBigNumFromHexString(&status, kGroups[index].nHex));
    OruSrpNum g = NewNum();
    if (!N || !g || OruCCBigNumSetI(g.get(), kGroups[index].g) != ORU_CC_SUCCESS)
        return false;
    group->index = index;
    group->nLength = strlen(kGroups[index].nHex) / 2;
    group->nBytes = OruSrp_NumToBytes(N.get());
    group->gBytes = OruSrp_NumToBytes(g.get());
    group->N = std::move(N);
    group->g = std::move(g);
    return true;
}

int OruSrp_GroupIndexForLength(size_t nLength)
{
    switch (nLength)
    {
    case 256:
        return ORU_SRP_GROUP_2048;
    case 512:
        return ORU_SRP_GROUP_4096;
    case 1024:
        return ORU_SRP_GROUP_8192;
    default:
        return -1;
    }
}

BOOL OruSrp_Random(void* buffer, size_t length)
{
    OruSrpRandomFn source = g_randomSource.load();
    return source ? source(buffer, length) : OruCrypto_RandomBytes(buffer, length);
}

void OruSrp_SetRandomSourceForTests(OruSrpRandomFn source) { g_randomSource.store(source); }

OruSrpNum OruSrp_NumFromBytes(const uint8_t* data, size_t length)
{
    OruCCStatus status = ORU_CC_SUCCESS;
    OruSrpNum number(OruCCBigNumFromData(&status, data, length));
    if (status != ORU_CC_SUCCESS)
        return nullptr;
    return number;
}

OruSrpBytes OruSrp_NumToBytes(const OruCCBigNum* number)
{
    OruSrpBytes bytes(OruCCBigNumByteCount(number));
    OruCCStatus status = ORU_CC_SUCCESS;
    if (!bytes.empty())
        OruCCBigNumToData(&status, number, bytes.data());
    return bytes;
}

OruSecretBytes OruSrp_NumToSecret(const OruCCBigNum* number)
{
    OruSecretBytes bytes(OruCCBigNumByteCount(number));
    OruCCStatus status = ORU_CC_SUCCESS;
    if (!bytes.empty())
        OruCCBigNumToData(&status, number, bytes.data());
    return bytes;
}

OruSrpBytes OruSrp_Minimal(const uint8_t* data, size_t length)
{
    size_t skip = 0;
    while (skip < length && data[skip] == 0)
        skip++;
    return OruSrpBytes(data + skip, data + length);
}

OruSrpNum OruSrp_RandomNum(size_t length)
{
    OruSecretBytes bytes(length);
    if (!OruSrp_Random(bytes.data(), bytes.size()))
        return nullptr;
    return OruSrp_NumFromBytes(bytes.data(), bytes.size());
}

bool OruSrp_IsZeroModN(const OruSrpGroup& group, const OruCCBigNum* number)
{
    OruSrpNum rest = NewNum();
    if (!rest || OruCCBigNumMod(rest.get(), number, group.N.get()) != ORU_CC_SUCCESS)
        return true;
    OruCCStatus status = ORU_CC_SUCCESS;
    return OruCCBigNumIsZero(&status, rest.get()) || status != ORU_CC_SUCCESS;
}

bool OruSrp_Hash(int hashIndex, const OruSrpPart* parts, size_t count, uint8_t* out)
{
    OruDigestCtx context;
    if (!oru_Digest_Init(&context, OruSrp_DigestType(hashIndex)))
        return false;
    for (size_t i = 0; i < count; i++)
    {
        if (parts[i].length && !oru_Digest_Update(&context, parts[i].data, parts[i].length))
        {
            oru_Digest_Free(&context);
            return false;
        }
    }
    if (!oru_Digest_Final(&context, out, ORU_DIGEST_MAX_LENGTH))
    {
        oru_Digest_Free(&context);
        return false;
    }
    return true;
}

OruSrpNum OruSrp_ComputeX(int hashIndex, const OruSrpBytes& salt, const char* user,
                          const char* password)
{
    const size_t digestLength = OruSrp_DigestLength(hashIndex);
    OruSecretBytes inner(ORU_DIGEST_MAX_LENGTH);
    const OruSrpPart identity[] = {
        {user, strlen(user)},
        {":", 1},
        {password, strlen(password)},
    };
    if (!OruSrp_Hash(hashIndex, identity, 3, inner.data()))
        return nullptr;
    const OruSrpPart outer[] = {
        {salt.data(), salt.size()},
        {inner.data(), digestLength},
    };
    OruSecretBytes digest(ORU_DIGEST_MAX_LENGTH);
    if (!OruSrp_Hash(hashIndex, outer, 2, digest.data()))
        return nullptr;
    return OruSrp_NumFromBytes(digest.data(), digestLength);
}

OruSrpNum OruSrp_ComputeV(const OruSrpGroup& group, const OruCCBigNum* x)
{
    OruSrpNum v = NewNum();
    if (!v || OruCCBigNumModExp(v.get(), group.g.get(), x, group.N.get()) != ORU_CC_SUCCESS)
        return nullptr;
    return v;
}

OruSrpNum OruSrp_ComputeK(const OruSrpGroup& group, int hashIndex, bool extended)
{
    OruSrpBytes g = group.gBytes;
    if (extended && !Pad(group.gBytes, group.nLength, &g))
        return nullptr;
    const OruSrpPart parts[] = {
        {group.nBytes.data(), group.nBytes.size()},
        {g.data(), g.size()},
    };
    return HashToNum(hashIndex, parts, 2);
}

OruSrpNum OruSrp_ComputeU(const OruSrpGroup& group, int hashIndex, bool extended,
                          const OruSrpBytes& A, const OruSrpBytes& B)
{
    OruSrpBytes a = A;
    OruSrpBytes b = B;
    if (extended && (!Pad(A, group.nLength, &a) || !Pad(B, group.nLength, &b)))
        return nullptr;
    const OruSrpPart parts[] = {
        {a.data(), a.size()},
        {b.data(), b.size()},
    };
    return HashToNum(hashIndex, parts, 2);
}

OruSrpNum OruSrp_ComputeClientS(const OruSrpGroup& group, const OruCCBigNum* B,
                                const OruCCBigNum* k, const OruCCBigNum* x, const OruCCBigNum* a,
                                const OruCCBigNum* u)
{
    OruSrpNum v = OruSrp_ComputeV(group, x);
    OruSrpNum base = NewNum();
    OruSrpNum exponent = NewNum();
    OruSrpNum S = NewNum();
    if (!v || !base || !exponent || !S)
        return nullptr;
    /* base = B - k v, exact and possibly negative, then taken modulo N. */
    if (OruCCBigNumMul(base.get(), k, v.get()) != ORU_CC_SUCCESS ||
        OruCCBigNumSub(base.get(), B, base.get()) != ORU_CC_SUCCESS ||
        OruCCBigNumMod(base.get(), base.get(), group.N.get()) != ORU_CC_SUCCESS)
        return nullptr;
    /* exponent = a + u x, exact. */
    if (OruCCBigNumMul(exponent.get(), u, x) != ORU_CC_SUCCESS ||
        OruCCBigNumAdd(exponent.get(), exponent.get(), a) != ORU_CC_SUCCESS)
        return nullptr;
    if (OruCCBigNumModExp(S.get(), base.get(), exponent.get(), group.N.get()) != ORU_CC_SUCCESS)
        return nullptr;
    return S;
}

OruSrpNum OruSrp_ComputeServerS(const OruSrpGroup& group, const OruCCBigNum* A,
                                const OruCCBigNum* v, const OruCCBigNum* u, const OruCCBigNum* b)
{
    OruSrpNum base = NewNum();
    OruSrpNum S = NewNum();
    if (!base || !S)
        return nullptr;
    if (OruCCBigNumModExp(base.get(), v, u, group.N.get()) != ORU_CC_SUCCESS ||
        OruCCBigNumModMul(base.get(), A, base.get(), group.N.get()) != ORU_CC_SUCCESS ||
        OruCCBigNumModExp(S.get(), base.get(), b, group.N.get()) != ORU_CC_SUCCESS)
        return nullptr;
    return S;
}

OruSrpNum OruSrp_ComputeB(const OruSrpGroup& group, bool extended, const OruCCBigNum* k,
                          const OruCCBigNum* v, const OruCCBigNum* b)
{
    OruSrpNum kv = NewNum();
    OruSrpNum gb = NewNum();
    OruSrpNum B = NewNum();
    if (!kv || !gb || !B)
        return nullptr;
    if (OruCCBigNumMul(kv.get(), k, v) != ORU_CC_SUCCESS ||
        OruCCBigNumModExp(gb.get(), group.g.get(), b, group.N.get()) != ORU_CC_SUCCESS)
        return nullptr;
    const OruCCStatus status = extended
                                   ? OruCCBigNumModAdd(B.get(), kv.get(), gb.get(), group.N.get())
                                   : OruCCBigNumAdd(B.get(), kv.get(), gb.get());
    if (status != ORU_CC_SUCCESS)
        return nullptr;
    return B;
}

bool OruSrp_ComputeSessionKey(int hashIndex, const OruCCBigNum* S, uint8_t* out)
{
    const OruSecretBytes bytes = OruSrp_NumToSecret(S);
    const OruSrpPart parts[] = {{bytes.data(), bytes.size()}};
    return OruSrp_Hash(hashIndex, parts, 1, out);
}

bool OruSrp_ComputeM(const OruSrpGroup& group, int hashIndex, const char* user,
                     const OruSrpBytes& salt, const OruSrpBytes& A, const OruSrpBytes& B,
                     const uint8_t* K, uint8_t* out)
{
    const size_t digestLength = OruSrp_DigestLength(hashIndex);
    uint8_t hN[ORU_DIGEST_MAX_LENGTH];
    uint8_t hg[ORU_DIGEST_MAX_LENGTH];
    uint8_t hI[ORU_DIGEST_MAX_LENGTH];
    const OruSrpPart nPart[] = {{group.nBytes.data(), group.nBytes.size()}};
    const OruSrpPart gPart[] = {{group.gBytes.data(), group.gBytes.size()}};
    const OruSrpPart iPart[] = {{user, strlen(user)}};
    if (!OruSrp_Hash(hashIndex, nPart, 1, hN) || !OruSrp_Hash(hashIndex, gPart, 1, hg) ||
        !OruSrp_Hash(hashIndex, iPart, 1, hI))
        return false;
    for (size_t i = 0; i < digestLength; i++)
        hN[i] ^= hg[i];
    const OruSrpPart parts[] = {
        {hN, digestLength},   {hI, digestLength},   {salt.data(), salt.size()},
        {A.data(), A.size()}, {B.data(), B.size()}, {K, digestLength},
    };
    return OruSrp_Hash(hashIndex, parts, 6, out);
}

bool OruSrp_ComputeHamk(int hashIndex, const OruSrpBytes& A, const uint8_t* M, const uint8_t* K,
                        uint8_t* out)
{
    const size_t digestLength = OruSrp_DigestLength(hashIndex);
    const OruSrpPart parts[] = {
        {A.data(), A.size()},
        {M, digestLength},
        {K, digestLength},
    };
    return OruSrp_Hash(hashIndex, parts, 3, out);
}
