/*
 * The delegation exchange engine (see srd.h): receiving and sending with
 * the sequence, skip, MAC and channel-binding rules, and the steps of both
 * sides. Runs on the thread that owns the exchange; no lock, no log.
 */
#include "srd/srd.h"

#include <cstring>
#include <utility>

namespace quor::srd
{

namespace
{

inline constexpr uint8_t kFinalState = 3;

/* The texts of the protocol errors raised here. */
inline constexpr const char* kSkipNotExpected = "SRD_FLAG_SKIP not expected";
inline constexpr const char* kSkipExpected = "SRD_FLAG_SKIP expected";
inline constexpr const char* kKeySizeMismatch =
    "Key size received in offer message is not equal to key size sent to server";
inline constexpr const char* kUnknownGroup =
    "Group received in offer message is not the group of the key size sent to server";

/* Wipes secret bytes now rather than when their memory goes back. */
void Forget(OruSecretBytes* bytes)
{
    OruSecret_Wipe(bytes->data(), bytes->size());
    bytes->clear();
}

bool Equal(const std::vector<uint8_t>& a, const uint8_t* b, size_t length)
{
    return a.size() == length && memcmp(a.data(), b, length) == 0;
}

} // namespace

Srd::Srd(bool server, bool skip) : server_(server), skip_(skip), ciphers_(default_ciphers()) {}

Srd::~Srd() = default;

bool Srd::set_ciphers(const std::vector<Cipher>& ciphers, SrdError* error)
{
    for (Cipher cipher : ciphers)
    {
        if (cipher != Cipher::ChaCha20 && cipher != Cipher::XChaCha20)
            return SrdError_Set(error, SrdError(SrdErrorKind::Cipher));
    }
    ciphers_ = ciphers;
    return true;
}

void Srd::set_cert_data(const uint8_t* data, size_t length)
{
    cert_data_.emplace(data, data + length);
    channel_binding_ = true;
}

std::array<uint8_t, 64> Srd::get_keys() const
{
    std::array<uint8_t, 64> keys{};
    memcpy(keys.data(), keys_.delegation_key.data(), SRD_KEY_LENGTH);
    memcpy(keys.data() + SRD_KEY_LENGTH, keys_.integrity_key.data(), SRD_KEY_LENGTH);
    return keys;
}

bool Srd::authenticate(const uint8_t* input, size_t length, std::vector<uint8_t>* output,
                       bool* finished, SrdError* error)
{
    bool ok = false;
    bool done = false;
    if (state_ >= kFinalState)
        return SrdError_Set(error, SrdError(SrdErrorKind::BadSequence));
    if (!server_)
    {
        switch (state_)
        {
        case 0:
            ok = client_initiate(output, error);
            break;
        case 1:
            ok = client_accept(input, length, output, error);
            break;
        default:
            ok = client_delegate(input, length, output, error);
            done = true;
            break;
        }
    }
    else
    {
        switch (state_)
        {
        case 0:
            ok = server_offer(input, length, output, error);
            break;
        case 1:
            ok = server_confirm(input, length, output, error);
            done = skip_;
            break;
        default:
            /* In skip mode the exchange ended with the Confirm. */
            if (skip_)
                return SrdError_Set(error, SrdError(SrdErrorKind::BadSequence));
            ok = server_take_blob(input, length, error);
            done = true;
            break;
        }
    }
    if (!ok)
        return false;
    /* Skip mode ends both sides early: the server's finished step leaves
     * nothing more to take. */
    state_ = done ? kFinalState : static_cast<uint8_t>(state_ + 1);
    if (finished)
        *finished = done;
    return true;
}

bool Srd::receive(const uint8_t* input, size_t length, SrdMessage* message, SrdError* error)
{
    if (!input && length)
        return SrdError_Set(error, SrdError_Io());
    if (!SrdMessage::read(input, length, message, error) || !message->validate(error))
        return false;
    if (message->seq_num() != seq_num_)
        return SrdError_Set(error, SrdError(SrdErrorKind::BadSequence));
    seq_num_++;
    if (message->has_skip() && !skip_)
        return SrdError_Set(error, SrdError_Proto(kSkipNotExpected));
    if (!message->has_skip() && skip_)
        return SrdError_Set(error, SrdError_Proto(kSkipExpected));
    transcript_.emplace_back(input, input + length);
    /* The Accept's MAC is keyed by what its own public value gives; the
     * server checks it in its step once the keys exist. */
    if (message->has_mac() && message->msg_type() != SRD_ACCEPT_MSG_ID)
    {
        if (!verify_mac(keys_.integrity_key, transcript_, *message->mac(), error))
            return false;
    }
    if (message->has_cbt() && !channel_binding_)
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidCert));
    return true;
}

bool Srd::send(SrdMessage message, std::vector<uint8_t>* output, SrdError* error)
{
    if (message.signature() != SRD_SIGNATURE)
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidSignature));
    if (message.seq_num() != seq_num_)
        return SrdError_Set(error, SrdError(SrdErrorKind::BadSequence));
    if (skip_)
        message.set_skip_flag();
    std::vector<uint8_t> bytes;
    if (!message.write(&bytes, error))
        return false;
    transcript_.push_back(bytes);
    if (message.has_mac())
    {
        SrdBytes32 mac{};
        if (!compute_mac(keys_.integrity_key, transcript_, &mac, error) ||
            !message.set_mac(mac, error))
            return false;
        bytes.clear();
        if (!message.write(&bytes, error))
            return false;
        transcript_.back() = bytes;
    }
    output->insert(output->end(), bytes.begin(), bytes.end());
    seq_num_++;
    return true;
}

bool Srd::make_public_value(SrdError* error)
{
    return dh_private_key(key_size_, &private_key_, error) &&
           dh_public_key(generator_.data(), generator_.size(), prime_.data(), prime_.size(),
                         private_key_, key_size_, &public_key_, error);
}

bool Srd::agree(const std::vector<uint8_t>& peer_public, SrdError* error)
{
    const bool ok = dh_shared_secret(peer_public.data(), peer_public.size(), prime_.data(),
                                     prime_.size(), private_key_, &shared_secret_, error) &&
                    derive_keys(client_nonce_, server_nonce_, shared_secret_.data(),
                                shared_secret_.size(), &keys_, error);
    /* Neither the exponent nor the secret is needed once the keys exist. */
    Forget(&private_key_);
    Forget(&shared_secret_);
    return ok;
}

bool Srd::client_initiate(std::vector<uint8_t>* output, SrdError* error)
{
    if (ciphers_.empty())
        return SrdError_Set(error, SrdError(SrdErrorKind::Cipher));
    if (!valid_key_size(key_size_))
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidKeySize));
    return send(SrdInitiate::make(seq_num_, channel_binding_, to_flags(ciphers_), key_size_),
                output, error);
}

bool Srd::client_accept(const uint8_t* input, size_t length, std::vector<uint8_t>* output,
                        SrdError* error)
{
    SrdMessage message;
    if (!receive(input, length, &message, error))
        return false;
    const SrdOffer* offer = message.as<SrdOffer>();
    if (!offer)
        return SrdError_Set(error, SrdError(SrdErrorKind::BadSequence));
    if (offer->key_size != key_size_)
        return SrdError_Set(error, SrdError_Proto(kKeySizeMismatch));
    /* Only the published group of the size asked for is used: a group of
     * the server's making could be weak or not a group at all. */
    SrdDhGroup group{};
    if (!dh_group(key_size_, &group, error))
        return false;
    if (memcmp(offer->generator.data(), group.generator, SRD_GENERATOR_LENGTH) != 0 ||
        !Equal(offer->prime, group.prime, key_size_))
        return SrdError_Set(error, SrdError_Proto(kUnknownGroup));
    generator_.assign(offer->generator.begin(), offer->generator.end());
    prime_ = offer->prime;
    if (!make_public_value(error) || !fill_random(client_nonce_.data(), SRD_NONCE_LENGTH, error))
        return false;
    server_nonce_ = offer->nonce;
    if (!agree(offer->public_key, error))
        return false;
    const std::vector<uint8_t>* cert = cert_data_ ? &*cert_data_ : nullptr;
    SrdBytes32 cbt{};
    if (!channel_binding_token(channel_binding_, cert, keys_.integrity_key, client_nonce_, &cbt,
                               error))
        return false;
    Cipher chosen = Cipher::None;
    if (!choose_cipher(offer->ciphers, ciphers_, &chosen, error))
        return false;
    cipher_ = chosen;
    SrdAccept accept;
    if (!SrdAccept::make(seq_num_, channel_binding_, flag(chosen), key_size_, public_key_.data(),
                         public_key_.size(), client_nonce_, cbt, &accept, error))
        return false;
    return send(std::move(accept), output, error);
}

bool Srd::client_delegate(const uint8_t* input, size_t length, std::vector<uint8_t>* output,
                          SrdError* error)
{
    SrdMessage message;
    if (!receive(input, length, &message, error))
        return false;
    const SrdConfirm* confirm = message.as<SrdConfirm>();
    if (!confirm)
        return SrdError_Set(error, SrdError(SrdErrorKind::BadSequence));
    const std::vector<uint8_t>* cert = cert_data_ ? &*cert_data_ : nullptr;
    if (!verify_channel_binding_token(channel_binding_, cert, keys_.integrity_key, server_nonce_,
                                      confirm->cbt, error))
        return false;
    if (message.has_skip())
        return true;
    if (!blob_)
        return SrdError_Set(error, SrdError(SrdErrorKind::MissingBlob));
    OruSecretBytes encoded;
    if (!blob_->encode(&encoded, error))
        return false;
    std::vector<uint8_t> encrypted;
    if (!encrypt_data(cipher_, encoded.data(), encoded.size(), keys_.delegation_key.data(),
                      keys_.iv.data(), SRD_IV_LENGTH, &encrypted, error))
        return false;
    SrdDelegate delegate;
    if (!SrdDelegate::make(seq_num_, channel_binding_, std::move(encrypted), &delegate, error))
        return false;
    return send(std::move(delegate), output, error);
}

bool Srd::server_offer(const uint8_t* input, size_t length, std::vector<uint8_t>* output,
                       SrdError* error)
{
    SrdMessage message;
    if (!receive(input, length, &message, error))
        return false;
    const SrdInitiate* initiate = message.as<SrdInitiate>();
    if (!initiate)
        return SrdError_Set(error, SrdError(SrdErrorKind::BadSequence));
    channel_binding_ = message.has_cbt();
    SrdDhGroup group{};
    if (!dh_group(initiate->key_size, &group, error))
        return false;
    key_size_ = initiate->key_size;
    generator_.assign(group.generator, group.generator + SRD_GENERATOR_LENGTH);
    prime_.assign(group.prime, group.prime + key_size_);
    if (!make_public_value(error) || !fill_random(server_nonce_.data(), SRD_NONCE_LENGTH, error))
        return false;
    if (ciphers_.empty())
        return SrdError_Set(error, SrdError(SrdErrorKind::Cipher));
    SrdOffer offer;
    if (!SrdOffer::make(seq_num_, channel_binding_, to_flags(ciphers_), key_size_,
                        generator_.data(), generator_.size(), prime_.data(), prime_.size(),
                        public_key_.data(), public_key_.size(), server_nonce_, &offer, error))
        return false;
    return send(std::move(offer), output, error);
}

bool Srd::server_confirm(const uint8_t* input, size_t length, std::vector<uint8_t>* output,
                         SrdError* error)
{
    SrdMessage message;
    if (!receive(input, length, &message, error))
        return false;
    const SrdAccept* accept = message.as<SrdAccept>();
    if (!accept)
        return SrdError_Set(error, SrdError(SrdErrorKind::BadSequence));
    Cipher chosen = Cipher::None;
    if (!accept_cipher(accept->cipher, ciphers_, &chosen, error))
        return false;
    cipher_ = chosen;
    client_nonce_ = accept->nonce;
    if (!agree(accept->public_key, error) ||
        !verify_mac(keys_.integrity_key, transcript_, accept->mac, error))
        return false;
    const std::vector<uint8_t>* cert = cert_data_ ? &*cert_data_ : nullptr;
    if (!verify_channel_binding_token(channel_binding_, cert, keys_.integrity_key, client_nonce_,
                                      accept->cbt, error))
        return false;
    SrdBytes32 cbt{};
    if (!channel_binding_token(channel_binding_, cert, keys_.integrity_key, server_nonce_, &cbt,
                               error))
        return false;
    return send(SrdConfirm::make(seq_num_, channel_binding_, cbt), output, error);
}

bool Srd::server_take_blob(const uint8_t* input, size_t length, SrdError* error)
{
    SrdMessage message;
    if (!receive(input, length, &message, error))
        return false;
    const SrdDelegate* delegate = message.as<SrdDelegate>();
    if (!delegate)
        return SrdError_Set(error, SrdError(SrdErrorKind::BadSequence));
    OruSecretBytes plain(delegate->encrypted_blob.size(), 0);
    if (!decrypt_data(cipher_, delegate->encrypted_blob.data(), delegate->encrypted_blob.size(),
                      keys_.delegation_key.data(), keys_.iv.data(), SRD_IV_LENGTH, plain.data(),
                      error))
        return false;
    SrdBlob blob;
    if (!SrdBlob::decode(plain.data(), plain.size(), &blob, error))
        return false;
    blob_ = std::move(blob);
    return true;
}

} // namespace quor::srd
