/*
 * The certificate store (`OruCertStore`) decides whether the TLS certificate
 * a sharer presents to a viewer is trusted: when it chains to the directory
 * identity's CA chain with the host as the expected name, or when the user
 * accepted exactly that certificate for that host before. Accepted
 * certificates are exceptions (`OruCertException`) kept in the text file
 * "known_hosts" of the data folder, one line per host:
 *
 *     <host> <64 lower-case hexadecimal digits>\n
 *
 * the host as the user typed the target, with ":" and the port when the
 * port is neither 4489 (the default) nor 0, and the SHA-256 of the DER
 * to-be-signed part of the accepted certificate. On reading, a "\r" before
 * the "\n" is ignored, hexadecimal digits of either case are accepted, text
 * after the last "\n" is ignored and a malformed line is skipped without
 * losing the lines after it. Hosts compare byte for byte (case matters); a
 * host is normalised the same way when it is looked up as when it is
 * stored, so "example:4489" finds "example". The file is rewritten
 * atomically and owner-only (0600).
 *
 * Callers: the viewer's certificate check on the connection queue
 * (OruCertStore_VerifyCert, then OruCertStore_AddException when the user
 * accepts), the certificates window on the main thread (list, remove,
 * save), and the directory identity (OruCertStore_AddCaChain).
 *
 * Threads: the process-wide store and its use count are guarded by a lock;
 * every store call takes the store's own lock, and OruCertStore_GetExceptions
 * holds it for the calling thread until OruCertStore_ReleaseExceptions, so
 * that no other thread reads the list while it is lent. The lock is
 * recursive: the borrowing thread may call the store meanwhile. The
 * exception-list functions themselves have no lock: a list belongs to one
 * thread at a time. Nothing here logs but OruCert_Verify's own debug line.
 *
 * Results: OruCertStore_VerifyCert gives 0 when the certificate is trusted
 * and -1 otherwise (OruCertStore_CheckCert says also whether the host's
 * exception holds another certificate); OruCertException_SetNext 0 or -1;
 * OruCertException_GetElementCount a count; the others 1 or -1, or a pointer
 * or NULL.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/attributes.h"
#include "utils/cert.h"

typedef struct OruCertStore OruCertStore;
typedef struct OruCertException OruCertException;

/* Room for a host text with its NUL, and the size of a hash. */
#define ORU_CERT_EXCEPTION_HOST_SIZE 256
#define ORU_CERT_EXCEPTION_HASH_SIZE 32

/* The session protocol's default port, left out of the host texts. */
#define ORU_CERT_STORE_DEFAULT_PORT 4489

/* ---- The store ---- */

/* The process-wide store, made and loaded on first use, with one more user
 * counted; NULL (nothing counted) when it cannot be made. Any thread. */
ORU_MUST_CHECK OruCertStore* OruCertStore_Get(void);

/* One user less, never below 0; at 0 the store is freed (exceptions, CA
 * chain, application reference). Any thread. */
void OruCertStore_Release(void);

/* A store outside the process-wide one: takes an application object
 * reference (OruApp_Get) and loads the exceptions from its known_hosts; a
 * missing or unreadable file gives an empty list. NULL when memory runs
 * out. */
ORU_MUST_CHECK OruCertStore* OruCertStore_New(void);

/* Frees the exceptions, the CA chain, the application reference and the
 * store; NULL does nothing. */
void OruCertStore_Free(OruCertStore* store);

/* The CA chain, owned by the store, or NULL (also for a NULL store). It
 * stays valid until the next OruCertStore_AddCaChain or the store's end. */
OruCert* OruCertStore_GetCaChain(OruCertStore* store);

/* Frees the previous chain and takes ownership of chain (NULL removes it).
 * 1; -1 for a NULL store (chain is then not taken). */
ORU_MUST_CHECK int OruCertStore_AddCaChain(OruCertStore* store, OruCert* chain);

/* What the store knows of a certificate for a host. */
typedef enum
{
    /* Verified by the CA chain, or the host's exception holds it. */
    ORU_CERT_VERDICT_TRUSTED = 0,
    /* The host has no exception (or an argument is NULL, or the certificate
     * has no signed part). */
    ORU_CERT_VERDICT_UNKNOWN = 1,
    /* The host's exception holds another certificate: the one the user
     * trusted before has been replaced. */
    ORU_CERT_VERDICT_CHANGED = 2,
} OruCertVerdict;

/* The verdict on cert for host: trusted when it verifies against the CA
 * chain with the host's name (the host without its port) as the expected
 * common name, or the first exception of the normalised host holds the
 * SHA-256 of its to-be-signed part; changed when that exception holds
 * another hash; unknown otherwise. */
ORU_MUST_CHECK OruCertVerdict OruCertStore_CheckCert(OruCertStore* store, OruCert* cert,
                                                     const char* host);

/* 0 when OruCertStore_CheckCert finds the certificate trusted for host, -1
 * otherwise and for NULL arguments. */
ORU_MUST_CHECK int OruCertStore_VerifyCert(OruCertStore* store, OruCert* cert, const char* host);

/* Trusts the certificate for host: drops the exception the normalised host
 * had, appends the new one at the end of the list and rewrites known_hosts.
 * 1 when it was added and saved; -1 when it was refused (NULL arguments, a
 * certificate without a signed part, an empty host, a host holding a space
 * or a control character such as a line break, or one of 256 bytes or more)
 * with nothing changed, or when the save failed (the list then holds the
 * new exception). */
ORU_MUST_CHECK int OruCertStore_AddException(OruCertStore* store, OruCert* cert, const char* host);

/* Rewrites known_hosts from the list (an empty list gives an empty file).
 * 1; -1 when there is no known_hosts path, memory runs out or the file
 * cannot be written (the old file then stays as it was). */
ORU_MUST_CHECK int OruCertStore_SaveExceptions(OruCertStore* store);

/* Lends the list head to the caller, who may unlink and free entries, and
 * holds the store's lock for the calling thread until
 * OruCertStore_ReleaseExceptions, which the same thread must call and which
 * stores the (possibly changed) head back. NULL for an empty list (the
 * lock is held all the same) and for a NULL store (nothing held). */
OruCertException* OruCertStore_GetExceptions(OruCertStore* store);
void OruCertStore_ReleaseExceptions(OruCertStore* store, OruCertException* head);

/* ---- Exception lists ---- */

/* A zero-filled entry, or NULL when memory runs out. */
ORU_MUST_CHECK OruCertException* OruCertException_New(void);

/* Frees one entry (not the ones after it); NULL does nothing. */
void OruCertException_Free(OruCertException* entry);

/* Frees every entry of the list and sets *head to NULL. */
void OruCertException_FreeList(OruCertException** head);

/* Fills entry from one line without its line end: the host token and the
 * hash token, separated by spaces (more tokens are ignored). The host is
 * normalised: a port of 0 or 4489 (after the only ':' of a name, or after
 * "]:" of a bracketed address) is left out, and an empty port too. The hash
 * token must be exactly 64 hexadecimal digits. 1; -1 for a NULL argument, a
 * line without two tokens, a host of 256 bytes or more or with a control
 * character, or a bad hash (entry is then left as it was). */
ORU_MUST_CHECK int OruCertException_ParseLine(OruCertException* entry, const char* line);

/* Appends the entries of every line of text that ends with "\n" to *head,
 * skipping malformed lines. 1 when at least one line was read and every
 * line parsed; -1 when a line was skipped, no line was read or an argument
 * is NULL. */
ORU_MUST_CHECK int OruCertException_ParseBuffer(OruCertException** head, const char* text);

/* Frees the list at *head, then loads and parses the file into it. The
 * result of OruCertException_ParseBuffer; -1 when the file cannot be
 * read. */
ORU_MUST_CHECK int OruCertException_ParseFile(OruCertException** head, const char* path);

/* A new text (free()) with one "<host> <hash>\n" line per entry; NULL for
 * an empty list or when memory runs out. */
ORU_MUST_CHECK char* OruCertException_ListToString(OruCertException* head);

/* Replaces the file at path with text (NULL: empty), atomically and
 * owner-only. 1, or -1. */
ORU_MUST_CHECK int OruCertException_WriteToFile(const char* path, const char* text);

/* Links entry at the end of the list (its own next is cleared); an entry
 * already in the list stays where it is. */
void OruCertException_Append(OruCertException** head, OruCertException* entry);

/* Unlinks entry from the list (its own next is cleared); an entry not in
 * the list is left alone. */
void OruCertException_Remove(OruCertException** head, OruCertException* entry);

/* The first entry whose host equals host byte for byte, or NULL. */
OruCertException* OruCertException_FindElement(OruCertException* head, const char* host);

/* The entry before entry; NULL when it is the first or absent. */
OruCertException* OruCertException_FindPrev(OruCertException* head, OruCertException* entry);

/* The last entry, or NULL for an empty list. */
OruCertException* OruCertException_FindLast(OruCertException* head);

/* Sets the entry's next; 0, or -1 for a NULL entry. */
ORU_MUST_CHECK int OruCertException_SetNext(OruCertException* entry, OruCertException* next);

/* The following entry; NULL for NULL. */
OruCertException* OruCertException_GetNext(OruCertException* entry);

/* The host text, owned by the entry; NULL for NULL. */
const char* OruCertException_GetHostname(OruCertException* entry);

/* The 32 hash bytes, owned by the entry, with *length (when not NULL) set
 * to 32; NULL for a NULL entry. */
const uint8_t* OruCertException_GetHash(OruCertException* entry, size_t* length);

/* The number of entries. */
ORU_MUST_CHECK int OruCertException_GetElementCount(OruCertException* head);
