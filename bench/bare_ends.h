/*
 * The bare baselines the benchmarks compare our layers with: one end of a
 * blocking loopback socket, and mbed TLS over one configured like our TLS
 * layer (TLS 1.2, the one suite given; the server with a certificate and
 * key). Benchmarks only.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quor::bench
{

class BareEnd
{
public:
    virtual ~BareEnd() = default;
    /* All of the bytes, or false. */
    virtual bool Write(const uint8_t* data, size_t size) = 0;
    /* Some bytes: their count, or 0 and below for a failure. */
    virtual long Read(uint8_t* data, size_t size) = 0;
    /* Exactly size bytes, or false. */
    bool ReadAll(uint8_t* data, size_t size)
    {
        for (size_t got = 0; got < size;)
        {
            const long n = Read(data + got, size - got);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
};

class BareSocketEnd : public BareEnd
{
public:
    explicit BareSocketEnd(int fd) : fd_(fd) {}
    ~BareSocketEnd() override { close(fd_); }
    bool Write(const uint8_t* data, size_t size) override
    {
        for (size_t sent = 0; sent < size;)
        {
            const ssize_t n = send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    long Read(uint8_t* data, size_t size) override { return recv(fd_, data, size, 0); }

private:
    int fd_;
};

/* A certificate and key for the server end, read from PEM files. */
struct BareTlsKeys
{
    BareTlsKeys()
    {
        mbedtls_x509_crt_init(&cert);
        mbedtls_pk_init(&key);
    }
    ~BareTlsKeys()
    {
        mbedtls_x509_crt_free(&cert);
        mbedtls_pk_free(&key);
    }
    BareTlsKeys(const BareTlsKeys&) = delete;
    BareTlsKeys& operator=(const BareTlsKeys&) = delete;
    bool Load(const char* certFile, const char* keyFile)
    {
        return mbedtls_x509_crt_parse_file(&cert, certFile) == 0 &&
               mbedtls_pk_parse_keyfile(&key, keyFile, nullptr) == 0;
    }
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
};

class BareTlsEnd : public BareEnd
{
public:
    /* keys: the server's; NULL for the client. The end owns fd. */
    BareTlsEnd(int fd, bool server, int suite, BareTlsKeys* keys)
    {
        net_.fd = fd;
        mbedtls_ssl_init(&ssl_);
        mbedtls_ssl_config_init(&conf_);
        mbedtls_ctr_drbg_init(&drbg_);
        mbedtls_entropy_init(&entropy_);
        suites_[0] = suite;
        ok_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr, 0) == 0 &&
              mbedtls_ssl_config_defaults(
                  &conf_, server ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                  MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT) == 0;
        mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
        mbedtls_ssl_conf_authmode(&conf_, MBEDTLS_SSL_VERIFY_NONE);
        mbedtls_ssl_conf_ciphersuites(&conf_, suites_);
        if (server)
            ok_ = ok_ && keys && mbedtls_ssl_conf_own_cert(&conf_, &keys->cert, &keys->key) == 0;
        ok_ = ok_ && mbedtls_ssl_setup(&ssl_, &conf_) == 0;
        mbedtls_ssl_set_bio(&ssl_, &net_, mbedtls_net_send, mbedtls_net_recv, nullptr);
    }
    ~BareTlsEnd() override
    {
        mbedtls_ssl_free(&ssl_);
        mbedtls_ssl_config_free(&conf_);
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
        mbedtls_net_free(&net_);
    }
    bool Handshake()
    {
        int status;
        do
            status = mbedtls_ssl_handshake(&ssl_);
        while (status == MBEDTLS_ERR_SSL_WANT_READ || status == MBEDTLS_ERR_SSL_WANT_WRITE);
        return ok_ && status == 0;
    }
    const char* Suite() { return mbedtls_ssl_get_ciphersuite(&ssl_); }
    bool Write(const uint8_t* data, size_t size) override
    {
        for (size_t sent = 0; sent < size;)
        {
            const int n = mbedtls_ssl_write(&ssl_, data + sent, size - sent);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    long Read(uint8_t* data, size_t size) override { return mbedtls_ssl_read(&ssl_, data, size); }

private:
    bool ok_ = false;
    mbedtls_net_context net_{};
    mbedtls_ssl_context ssl_;
    mbedtls_ssl_config conf_;
    mbedtls_ctr_drbg_context drbg_;
    mbedtls_entropy_context entropy_;
    int suites_[2] = {0, 0};
};

} // namespace quor::bench
