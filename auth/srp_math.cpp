/*
 * The arithmetic of the SRP mechanism (see srp_math.h): the group table,
 * hashing over parts, the number encodings and the derived values. Called
 * on the session's receive thread; reentrant.
 */
#include "auth/srp_math.h"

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
const char k2048Hex[] = "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050"
                        "A37329CBB4A099ED8193E0757767A13DD52312AB4B03310DCD7F48A9DA04FD50"
                        "E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
                        "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773B"
                        "CA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748"
                        "544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6"
                        "AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
                        "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73";
const char k4096Hex[] = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
                        "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
                        "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
                        "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
                        "9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
                        "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695581718"
                        "3995497CEA956AE515D2261898FA051015728E5A8AAAC42DAD33170D04507A33"
                        "A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
                        "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864"
                        "D87602733EC86A64521F2B18177B200CBBE117577A615D6C770988C0BAD946E2"
                        "08E24FA074E5AB3143DB5BFCE0FD108E4B82D120A92108011A723C12A787E6D7"
                        "88719A10BDBA5B2699C327186AF4E23C1A946834B6150BDA2583E9CA2AD44CE8"
                        "DBBBC2DB04DE8EF92E8EFC141FBECAA6287C59474E6BC05D99B2964FA090C3A2"
                        "233BA186515BE7ED1F612970CEE2D7AFB81BDD762170481CD0069127D5B05AA9"
                        "93B4EA988D8FDDC186FFB7DC90A6C08F4DF435C934063199FFFFFFFFFFFFFFFF";
const char k8192Hex[] = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
                        "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
                        "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
                        "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
                        "9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
                        "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695581718"
                        "3995497CEA956AE515D2261898FA051015728E5A8AAAC42DAD33170D04507A33"
                        "A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
                        "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864"
                        "D87602733EC86A64521F2B18177B200CBBE117577A615D6C770988C0BAD946E2"
                        "08E24FA074E5AB3143DB5BFCE0FD108E4B82D120A92108011A723C12A787E6D7"
                        "88719A10BDBA5B2699C327186AF4E23C1A946834B6150BDA2583E9CA2AD44CE8"
                        "DBBBC2DB04DE8EF92E8EFC141FBECAA6287C59474E6BC05D99B2964FA090C3A2"
                        "233BA186515BE7ED1F612970CEE2D7AFB81BDD762170481CD0069127D5B05AA9"
                        "93B4EA988D8FDDC186FFB7DC90A6C08F4DF435C93402849236C3FAB4D27C7026"
                        "C1D4DCB2602646DEC9751E763DBA37BDF8FF9406AD9E530EE5DB382F413001AE"
                        "B06A53ED9027D831179727B0865A8918DA3EDBEBCF9B14ED44CE6CBACED4BB1B"
                        "DB7F1447E6CC254B332051512BD7AF426FB8F401378CD2BF5983CA01C64B92EC"
                        "F032EA15D1721D03F482D7CE6E74FEF6D55E702F46980C82B5A84031900B1C9E"
                        "59E7C97FBEC7E8F323A97A7E36CC88BE0F1D45B7FF585AC54BD407B22B4154AA"
                        "CC8F6D7EBF48E1D814CC5ED20F8037E0A79715EEF29BE32806A1D58BB7C5DA76"
                        "F550AA3D8A1FBFF0EB19CCB1A313D55CDA56C9EC2EF29632387FE8D76E3C0468"
                        "043E8F663F4860EE12BF2D5B0B7474D6E694F91E6DBE115974A3926F12FEE5E4"
                        "38777CB6A932DF8CD8BEC4D073B931BA3BC832B68D9DD300741FA7BF8AFC47ED"
                        "2576F6936BA424663AAB639C5AE4F5683423B4742BF1C978238F16CBE39D652D"
                        "E3FDB8BEFC848AD922222E04A4037C0713EB57A81A23F0C73473FC646CEA306B"
                        "4BCBC8862F8385DDFA9D4B7FA2C087E879683303ED5BDD3A062B3CF5B3A278A6"
                        "6D2A13F83F44F82DDF310EE074AB6A364597E899A0255DC164F31CC50846851D"
                        "F9AB48195DED7EA1B1D510BD7EE74D73FAF36BC31ECFA268359046F4EB879F92"
                        "4009438B481C6CD7889A002ED5EE382BC9190DA6FC026E479558E4475677E9AA"
                        "9E3050E2765694DFC81F56E880B96E7160C980DD98EDD3DFFFFFFFFFFFFFFFFF";

struct GroupDef
{
    const char* nHex;
    uint32_t g;
};

const GroupDef kGroups[ORU_SRP_GROUP_COUNT] = {
    {k1024Hex, 2},
    {k2048Hex, 2},
    {k4096Hex, 5},
    {k8192Hex, 19},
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
