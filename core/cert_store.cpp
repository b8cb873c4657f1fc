/*
 * The certificate store and the known_hosts exception list. The store is
 * used from the connection queue (the certificate check) and the main
 * thread (the certificates window); its own recursive lock serialises
 * them, and a process-wide lock guards the singleton and its use count.
 */
#include "core/cert_store.h"

#include "core/app.h"
#include "utils/file.h"
#include "utils/string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <mbedtls/sha256.h>

struct OruCertException
{
    char host[ORU_CERT_EXCEPTION_HOST_SIZE]; /* NUL-terminated, no spaces */
    uint8_t hash[ORU_CERT_EXCEPTION_HASH_SIZE];
    OruCertException* next;
};

struct OruCertStore
{
    OruApp* app; /* counted with OruApp_Get, NULL when it could not be made */
    OruCert* caChain;
    OruCertException* head;
    std::recursive_mutex lock;
    int lentDepth; /* OruCertStore_GetExceptions calls not yet released */
};

namespace
{

constexpr size_t kHashTextLength = 2 * ORU_CERT_EXCEPTION_HASH_SIZE;

std::mutex g_storeLock;
OruCertStore* g_store = nullptr;
int g_storeUsers = 0;

/* No space, no control character: a host must stay one token of one
 * line. */
bool IsHostText(const std::string& host)
{
    if (host.empty() || host.size() >= ORU_CERT_EXCEPTION_HOST_SIZE)
        return false;
    for (unsigned char c : host)
    {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

/* Splits a host token into its name and its port text: "[addr]:port",
 * "name:port" (one ':' only), or no port. A bare IPv6 address has no
 * port. */
void SplitHost(const std::string& token, std::string* name, std::string* port, bool* hasPort)
{
    *name = token;
    port->clear();
    *hasPort = false;
    if (!token.empty() && token[0] == '[')
    {
        const size_t close = token.find(']');
        if (close != std::string::npos && close + 1 < token.size() && token[close + 1] == ':')
        {
            *name = token.substr(0, close + 1);
            *port = token.substr(close + 2);
            *hasPort = true;
        }
        return;
    }
    const size_t colon = token.find(':');
    if (colon != std::string::npos && token.find(':', colon + 1) == std::string::npos)
    {
        *name = token.substr(0, colon);
        *port = token.substr(colon + 1);
        *hasPort = true;
    }
}

/* The stored form of a host: the default port (4489), port 0 and an empty
 * port are left out; any other port text stays. */
std::string NormaliseHost(const std::string& token)
{
    std::string name, port;
    bool hasPort = false;
    SplitHost(token, &name, &port, &hasPort);
    if (!hasPort)
        return token;
    if (port.empty())
        return name;
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return token;
    const long number = strtol(port.c_str(), nullptr, 10);
    return number == 0 || number == ORU_CERT_STORE_DEFAULT_PORT ? name : token;
}

/* The name a CA-issued certificate must carry for the host: the host
 * without its port, an address without its brackets. */
std::string ExpectedName(const std::string& host)
{
    std::string name, port;
    bool hasPort = false;
    SplitHost(host, &name, &port, &hasPort);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        return name.substr(1, name.size() - 2);
    return name;
}

bool HashOf(OruCert* cert, uint8_t (&hash)[ORU_CERT_EXCEPTION_HASH_SIZE])
{
    const uint8_t* bytes = nullptr;
    const size_t length = OruCert_GetSignData(cert, &bytes);
    if (!bytes || length == 0)
        return false;
    return mbedtls_sha256_ret(bytes, length, hash, 0) == 0;
}

bool EqualHash(const uint8_t* a, const uint8_t* b)
{
    uint8_t difference = 0;
    for (size_t i = 0; i < ORU_CERT_EXCEPTION_HASH_SIZE; i++)
        difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

/* Bounded walk helper: true when entry is one of the list's. */
bool InList(OruCertException* head, OruCertException* entry)
{
    for (OruCertException* node = head; node; node = node->next)
    {
        if (node == entry)
            return true;
    }
    return false;
}

void LoadExceptions(OruCertStore* store)
{
    const char* path = OruApp_GetKnownHostsFile(store->app);
    if (path && *path)
        /* A missing or unreadable file gives an empty list. */
        (void)OruCertException_ParseFile(&store->head, path);
}

} // namespace

/* ---- Exception lists ---- */

OruCertException* OruCertException_New(void)
{
    OruCertException* entry = static_cast<OruCertException*>(calloc(1, sizeof(OruCertException)));
    return entry;
}

void OruCertException_Free(OruCertException* entry) { free(entry); }

void OruCertException_FreeList(OruCertException** head)
{
    if (!head)
        return;
    OruCertException* node = *head;
    while (node)
    {
        OruCertException* next = node->next;
        OruCertException_Free(node);
        node = next;
    }
    *head = nullptr;
}

int OruCertException_ParseLine(OruCertException* entry, const char* line)
{
    if (!entry || !line)
        return -1;
    /* Tokens are separated by runs of spaces; only the first two count. */
    std::string tokens[2];
    int count = 0;
    const char* cursor = line;
    while (*cursor && count < 2)
    {
        while (*cursor == ' ')
            cursor++;
        const char* start = cursor;
        while (*cursor && *cursor != ' ')
            cursor++;
        if (cursor > start)
            tokens[count++].assign(start, cursor);
    }
    if (count < 2)
        return -1;

    const std::string host = NormaliseHost(tokens[0]);
    const std::string& hash = tokens[1];
    if (!IsHostText(host) || hash.size() != kHashTextLength)
        return -1;
    for (char c : hash)
    {
        if (OruString_HexDigitValue(c) < 0)
            return -1;
    }
    memcpy(entry->host, host.c_str(), host.size() + 1);
    /* Fills entry->hash from digits checked above. */
    (void)OruString_HexToBin(hash.c_str(), entry->hash, ORU_CERT_EXCEPTION_HASH_SIZE);
    return 1;
}

int OruCertException_ParseBuffer(OruCertException** head, const char* text)
{
    if (!head || !text)
        return -1;
    int lines = 0;
    bool skipped = false;
    const char* cursor = text;
    /* Each turn consumes one "\n", so the walk ends with the text. */
    for (const char* end = strchr(cursor, '\n'); end; end = strchr(cursor, '\n'))
    {
        std::string line(cursor, end);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        cursor = end + 1;
        lines++;
        OruCertException* entry = OruCertException_New();
        if (!entry)
            return -1;
        if (OruCertException_ParseLine(entry, line.c_str()) != 1)
        {
            OruCertException_Free(entry);
            skipped = true;
            continue;
        }
        OruCertException_Append(head, entry);
    }
    return lines > 0 && !skipped ? 1 : -1;
}

int OruCertException_ParseFile(OruCertException** head, const char* path)
{
    if (!head)
        return -1;
    OruCertException_FreeList(head);
    char* text = OruFile_Load(path, nullptr, 0);
    if (!text)
        return -1;
    const int result = OruCertException_ParseBuffer(head, text);
    free(text);
    return result;
}

char* OruCertException_ListToString(OruCertException* head)
{
    if (!head)
        return nullptr;
    std::string text;
    try
    {
        for (OruCertException* node = head; node; node = node->next)
        {
            char hash[kHashTextLength + 1];
            /* Fills the local buffer; fails only for NULL data. */
            (void)OruString_BinToHex(node->hash, hash, ORU_CERT_EXCEPTION_HASH_SIZE, 0);
            text += node->host;
            text += ' ';
            text += hash;
            text += '\n';
        }
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    return strdup(text.c_str());
}

int OruCertException_WriteToFile(const char* path, const char* text)
{
    if (!path)
        return -1;
    const size_t length = text ? strlen(text) : 0;
    return OruFile_SaveEx(path, text ? text : "", length, ORU_FILE_PRIVATE) ? 1 : -1;
}

void OruCertException_Append(OruCertException** head, OruCertException* entry)
{
    if (!head || !entry || InList(*head, entry))
        return;
    entry->next = nullptr;
    OruCertException* last = OruCertException_FindLast(*head);
    if (last)
        last->next = entry;
    else
        *head = entry;
}

void OruCertException_Remove(OruCertException** head, OruCertException* entry)
{
    if (!head || !entry || !InList(*head, entry))
        return;
    if (*head == entry)
        *head = entry->next;
    else
        OruCertException_FindPrev(*head, entry)->next = entry->next;
    entry->next = nullptr;
}

OruCertException* OruCertException_FindElement(OruCertException* head, const char* host)
{
    if (!host)
        return nullptr;
    for (OruCertException* node = head; node; node = node->next)
    {
        if (strcmp(node->host, host) == 0)
            return node;
    }
    return nullptr;
}

OruCertException* OruCertException_FindPrev(OruCertException* head, OruCertException* entry)
{
    for (OruCertException* node = head; node && entry; node = node->next)
    {
        if (node->next == entry)
            return node;
    }
    return nullptr;
}

OruCertException* OruCertException_FindLast(OruCertException* head)
{
    OruCertException* node = head;
    while (node && node->next)
        node = node->next;
    return node;
}

int OruCertException_SetNext(OruCertException* entry, OruCertException* next)
{
    if (!entry)
        return -1;
    entry->next = next;
    return 0;
}

OruCertException* OruCertException_GetNext(OruCertException* entry)
{
    return entry ? entry->next : nullptr;
}

const char* OruCertException_GetHostname(OruCertException* entry)
{
    return entry ? entry->host : nullptr;
}

const uint8_t* OruCertException_GetHash(OruCertException* entry, size_t* length)
{
    if (!entry)
        return nullptr;
    if (length)
        *length = ORU_CERT_EXCEPTION_HASH_SIZE;
    return entry->hash;
}

int OruCertException_GetElementCount(OruCertException* head)
{
    int count = 0;
    for (OruCertException* node = head; node; node = node->next)
        count++;
    return count;
}

/* ---- The store ---- */

OruCertStore* OruCertStore_New(void)
{
    OruCertStore* store = new (std::nothrow) OruCertStore();
    if (!store)
        return nullptr;
    store->app = OruApp_Get();
    LoadExceptions(store);
    return store;
}

void OruCertStore_Free(OruCertStore* store)
{
    if (!store)
        return;
    OruCertException_FreeList(&store->head);
    OruCert_Free(store->caChain);
    /* OruApp_Get counted a user even when it returned NULL. */
    OruApp_Release();
    delete store;
}

OruCertStore* OruCertStore_Get(void)
{
    std::lock_guard<std::mutex> guard(g_storeLock);
    if (!g_store)
        g_store = OruCertStore_New();
    if (!g_store)
        return nullptr;
    g_storeUsers++;
    return g_store;
}

void OruCertStore_Release(void)
{
    OruCertStore* last = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_storeLock);
        if (g_storeUsers > 0)
            g_storeUsers--;
        if (g_storeUsers == 0)
        {
            last = g_store;
            g_store = nullptr;
        }
    }
    OruCertStore_Free(last);
}

OruCert* OruCertStore_GetCaChain(OruCertStore* store)
{
    if (!store)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(store->lock);
    return store->caChain;
}

int OruCertStore_AddCaChain(OruCertStore* store, OruCert* chain)
{
    if (!store)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(store->lock);
    if (store->caChain != chain)
        OruCert_Free(store->caChain);
    store->caChain = chain;
    return 1;
}

OruCertVerdict OruCertStore_CheckCert(OruCertStore* store, OruCert* cert, const char* host)
{
    if (!store || !cert || !host)
        return ORU_CERT_VERDICT_UNKNOWN;
    std::lock_guard<std::recursive_mutex> guard(store->lock);
    if (store->caChain &&
        OruCert_Verify(cert, store->caChain, nullptr, ExpectedName(host).c_str()) == 0)
        return ORU_CERT_VERDICT_TRUSTED;
    uint8_t hash[ORU_CERT_EXCEPTION_HASH_SIZE];
    if (!HashOf(cert, hash))
        return ORU_CERT_VERDICT_UNKNOWN;
    const OruCertException* entry =
        OruCertException_FindElement(store->head, NormaliseHost(host).c_str());
    if (!entry)
        return ORU_CERT_VERDICT_UNKNOWN;
    return EqualHash(entry->hash, hash) ? ORU_CERT_VERDICT_TRUSTED : ORU_CERT_VERDICT_CHANGED;
}

int OruCertStore_VerifyCert(OruCertStore* store, OruCert* cert, const char* host)
{
    return OruCertStore_CheckCert(store, cert, host) == ORU_CERT_VERDICT_TRUSTED ? 0 : -1;
}

int OruCertStore_AddException(OruCertStore* store, OruCert* cert, const char* host)
{
    if (!store || !cert || !host || !IsHostText(host))
        return -1;
    uint8_t hash[ORU_CERT_EXCEPTION_HASH_SIZE];
    if (!HashOf(cert, hash))
        return -1;
    char hashText[kHashTextLength + 1];
    /* Fills the local buffer; fails only for NULL data. */
    (void)OruString_BinToHex(hash, hashText, sizeof(hash), 0);

    /* The new entry goes through the line parser, so it is stored exactly
     * as it will be read back. */
    const std::string line = std::string(host) + " " + hashText;
    OruCertException* entry = OruCertException_New();
    if (!entry)
        return -1;
    if (OruCertException_ParseLine(entry, line.c_str()) != 1)
    {
        OruCertException_Free(entry);
        return -1;
    }

    std::lock_guard<std::recursive_mutex> guard(store->lock);
    OruCertException* old = OruCertException_FindElement(store->head, entry->host);
    if (old)
    {
        OruCertException_Remove(&store->head, old);
        OruCertException_Free(old);
    }
    OruCertException_Append(&store->head, entry);
    return OruCertStore_SaveExceptions(store);
}

int OruCertStore_SaveExceptions(OruCertStore* store)
{
    if (!store)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(store->lock);
    const char* path = OruApp_GetKnownHostsFile(store->app);
    if (!path || !*path)
        return -1;
    char* text = OruCertException_ListToString(store->head);
    if (store->head && !text)
        return -1;
    const int result = OruCertException_WriteToFile(path, text);
    free(text);
    return result;
}

OruCertException* OruCertStore_GetExceptions(OruCertStore* store)
{
    if (!store)
        return nullptr;
    store->lock.lock();
    store->lentDepth++;
    return store->head;
}

void OruCertStore_ReleaseExceptions(OruCertStore* store, OruCertException* head)
{
    if (!store)
        return;
    std::lock_guard<std::recursive_mutex> guard(store->lock);
    store->head = head;
    /* Holding the lock while something is lent means this thread is the
     * borrower: give back the hold its GetExceptions took. */
    if (store->lentDepth > 0)
    {
        store->lentDepth--;
        store->lock.unlock();
    }
}
