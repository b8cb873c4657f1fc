/*
 * The delegation exchange: one side (client or server) of the key exchange
 * whose later messages carry a MAC, after which the client hands a named
 * blob of credentials to the server encrypted. The session's delegated
 * logon (auth/srd_credentials.h) and the remote-execution channel (skip mode: key
 * agreement only, then record encryption) drive it through the plain
 * functions at the end of this file; the class is the engine behind them.
 *
 *   client  state 0  sends Initiate                      -> 1, continue
 *           state 1  takes Offer, sends Accept            -> 2, continue
 *           state 2  takes Confirm, sends Delegate
 *                    (nothing in skip mode)               -> 3, finished
 *   server  state 0  takes Initiate, sends Offer          -> 1, continue
 *           state 1  takes Accept, sends Confirm          -> 2, continue
 *                                              (finished in skip mode)
 *           state 2  takes Delegate (none in skip mode)   -> 3, finished
 *   either  state 3  every step fails (BadSequence)
 *
 * A failed step does not advance the state, but the sequence number and
 * the transcript may have moved: an exchange that failed once is freed,
 * never driven again. The client accepts only the built-in group of the
 * key size it asked for, and both sides refuse a peer public value outside
 * 2 .. prime - 2. Secrets (exponents, shared secret, keys, the blob) live
 * in wiping containers and are never logged.
 *
 * Threads: none inside; an exchange is driven by one thread at a time (the
 * session's receive thread or the channel's worker). No lock.
 *
 * Results: Srd_Input gives 0 finished, 1 continue, -1 error; Srd_Output,
 * Srd_GetBlobName, Srd_GetBlobData and the key getters give a length (0 when
 * there is nothing, -1 for a buffer too small); Srd_Encrypt and Srd_Decrypt
 * the results of srd/srd_cipher.h's record functions; the others 1 or -1.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "utils/attributes.h"
#include "utils/secret.h"
#include "srd/srd_cipher.h"
#include "srd/srd_error.h"
#include "srd/srd_keys.h"
#include "srd/srd_message.h"

namespace quor::srd
{

class Srd
{
public:
    /* The start values: key size 256, cipher list XChaCha20, ChaCha20,
     * negotiated cipher XChaCha20, sequence number and state 0, channel
     * binding off, every key zero. */
    Srd(bool server, bool skip);
    ~Srd();
    Srd(const Srd&) = delete;
    Srd& operator=(const Srd&) = delete;

    /* One step: input is the received message (ignored in the client's
     * first step), the message to send (if any) is appended to output.
     * true with *finished telling whether the exchange has ended, or false
     * with *error. */
    ORU_MUST_CHECK bool authenticate(const uint8_t* input, size_t length,
                                     std::vector<uint8_t>* output, bool* finished, SrdError* error);

    /* Replaces the list of accepted ciphers; a list holding anything but
     * ChaCha20 and XChaCha20 fails with Cipher, keeping the old list. */
    ORU_MUST_CHECK bool set_ciphers(const std::vector<Cipher>& ciphers, SrdError* error);

    /* Client: the blob to delegate. Server: the blob received, or none. */
    void set_raw_blob(SrdBlob blob) { blob_ = std::move(blob); }
    std::optional<SrdBlob> get_raw_blob() const { return blob_; }
    const std::optional<SrdBlob>& raw_blob() const { return blob_; }

    /* Stores the certificate data and turns channel binding on. */
    void set_cert_data(const uint8_t* data, size_t length);

    /* The delegation key followed by the integrity key. */
    std::array<uint8_t, 64> get_keys() const;
    SrdBytes32 get_delegation_key() const { return keys_.delegation_key; }
    SrdBytes32 get_integrity_key() const { return keys_.integrity_key; }
    Cipher get_cipher() const { return cipher_; }

    /* The message the last step produced, if any. */
    const std::optional<std::vector<uint8_t>>& get_output_data() const { return output_; }
    void set_output_data(std::optional<std::vector<uint8_t>> data) { output_ = std::move(data); }

    /* Read-only views for the plain-function interface and the tests. */
    bool is_server() const { return server_; }
    bool is_skip() const { return skip_; }
    uint8_t state() const { return state_; }
    bool finished() const { return state_ == 3; }
    uint8_t seq_num() const { return seq_num_; }
    uint16_t key_size() const { return key_size_; }
    const SrdKeys& keys() const { return keys_; }

private:
    ORU_MUST_CHECK bool receive(const uint8_t* input, size_t length, SrdMessage* message,
                                SrdError* error);
    ORU_MUST_CHECK bool send(SrdMessage message, std::vector<uint8_t>* output, SrdError* error);

    ORU_MUST_CHECK bool client_initiate(std::vector<uint8_t>* output, SrdError* error);
    ORU_MUST_CHECK bool client_accept(const uint8_t* input, size_t length,
                                      std::vector<uint8_t>* output, SrdError* error);
    ORU_MUST_CHECK bool client_delegate(const uint8_t* input, size_t length,
                                        std::vector<uint8_t>* output, SrdError* error);
    ORU_MUST_CHECK bool server_offer(const uint8_t* input, size_t length,
                                     std::vector<uint8_t>* output, SrdError* error);
    ORU_MUST_CHECK bool server_confirm(const uint8_t* input, size_t length,
                                       std::vector<uint8_t>* output, SrdError* error);
    ORU_MUST_CHECK bool server_take_blob(const uint8_t* input, size_t length, SrdError* error);

    ORU_MUST_CHECK bool make_public_value(SrdError* error);
    ORU_MUST_CHECK bool agree(const std::vector<uint8_t>& peer_public, SrdError* error);

    bool server_;
    bool skip_;
    uint16_t key_size_ = SRD_DEFAULT_KEY_SIZE;
    std::vector<Cipher> ciphers_;
    Cipher cipher_ = Cipher::XChaCha20;
    uint8_t seq_num_ = 0;
    uint8_t state_ = 0;
    bool channel_binding_ = false;
    std::optional<std::vector<uint8_t>> cert_data_;
    std::vector<uint8_t> generator_;
    std::vector<uint8_t> prime_;
    OruSecretBytes private_key_;
    std::vector<uint8_t> public_key_;
    OruSecretBytes shared_secret_;
    SrdBytes32 client_nonce_{};
    SrdBytes32 server_nonce_{};
    SrdKeys keys_;
    SrdTranscript transcript_;
    std::optional<SrdBlob> blob_;
    std::optional<std::vector<uint8_t>> output_;
};

} // namespace quor::srd

/* ---- Plain-function interface ----
 * Handles are exchanges made by Srd_New; every entry needs a valid handle
 * (a NULL handle gives -1, or nothing for Srd_Free). Lengths are int and
 * never negative. */
using Srd = quor::srd::Srd;

/* A new exchange for the server (1) or client (0) side, in skip mode (1)
 * or not (0). NULL only when memory is short. */
ORU_MUST_CHECK Srd* Srd_New(int server, int skip);

/* Frees the exchange and everything it holds (secrets wiped). */
void Srd_Free(Srd* srd);

/* Clears the pending output and runs one step over the received bytes
 * (NULL/0 for the client's first step); the produced message, if any,
 * becomes the pending output. 0 finished, 1 continue, -1 on any error
 * (no pending output then). */
ORU_MUST_CHECK int Srd_Input(Srd* srd, const uint8_t* data, int length);

/* 0 when nothing is pending; without a buffer the pending length; -1 for a
 * buffer smaller than that; otherwise copies the message to the start of
 * the buffer and returns its length. The message stays pending until the
 * next Srd_Input. */
ORU_MUST_CHECK int Srd_Output(Srd* srd, uint8_t* buffer, int size);

/* Stores copies of name and data as the blob to delegate. nameLength
 * counts the terminating NUL. 1, or -1 (the previous blob kept) when
 * nameLength is below 1, the last name byte is not 0, the name holds
 * another 0 byte or is not UTF-8, or data is NULL with a length. */
ORU_MUST_CHECK int Srd_SetBlob(Srd* srd, const char* name, int nameLength, const uint8_t* data,
                               int dataLength);

/* 0 without a blob; without a buffer the name length + 1; -1 for a smaller
 * buffer; otherwise the name and a NUL are copied and name length + 1
 * returned. */
ORU_MUST_CHECK int Srd_GetBlobName(Srd* srd, char* buffer, int size);

/* 0 without a blob; without a buffer the data length; -1 for a smaller
 * buffer; otherwise the data is copied and its length returned. */
ORU_MUST_CHECK int Srd_GetBlobData(Srd* srd, uint8_t* buffer, int size);

/* Stores a copy of the certificate data and turns channel binding on. 1,
 * or -1 for a negative length or NULL data with a length. */
ORU_MUST_CHECK int Srd_SetCertData(Srd* srd, const uint8_t* data, int length);

/* Without a buffer 32; -1 for a size below 32; otherwise the key is copied
 * and 32 returned. */
ORU_MUST_CHECK int Srd_GetDelegationKey(Srd* srd, uint8_t* buffer, int size);
ORU_MUST_CHECK int Srd_GetIntegrityKey(Srd* srd, uint8_t* buffer, int size);

/* Record encryption under the delegation key and the negotiated cipher,
 * with a fresh 32-byte IV in front of each record (srd/srd_cipher.h,
 * encrypt_record and decrypt_record, give the results). -1 until the
 * exchange has finished. */
ORU_MUST_CHECK int Srd_Encrypt(Srd* srd, const uint8_t* data, int length, uint8_t* output,
                               int* outputLength);
ORU_MUST_CHECK int Srd_Decrypt(Srd* srd, const uint8_t* data, int length, uint8_t* output,
                               int* outputLength);
