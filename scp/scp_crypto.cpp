#include "scp/scp_crypto.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <new>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <zlib.h>

#include "scp/scp.h"
#include "ssh2/crypto/aead.h"
#include "ssh2/crypto/cipher.h"
#include "ssh2/crypto/digest.h"
#include "ssh2/crypto/ecdh.h"
#include "ssh2/crypto/hostkey_trust.h"

namespace {
const ScpCipherInfo kCiphers[] = {
    {"aes256-gcm@openssh.com", "AES-256-GCM", SCP_CIPHER_AES, 32, 16, 256, SCP_MODE_GCM, 12},
    {"aes128-gcm@openssh.com", "AES-128-GCM", SCP_CIPHER_AES, 16, 16, 128, SCP_MODE_GCM, 12},
    {"chacha20-poly1305@openssh.com", "ChaCha20", SCP_CIPHER_AES, 64, 8, 256, SCP_MODE_CHACHA, 0},
    {"aes256-ctr", "AES-256-CTR", SCP_CIPHER_AES, 32, 16, 256, SCP_MODE_CTR, 16},
    {"aes192-ctr", "AES-192-CTR", SCP_CIPHER_AES, 24, 16, 192, SCP_MODE_CTR, 16},
    {"aes128-ctr", "AES-128-CTR", SCP_CIPHER_AES, 16, 16, 128, SCP_MODE_CTR, 16},
    {"aes256-cbc", "AES-256-CBC", SCP_CIPHER_AES, 32, 16, 256, SCP_MODE_CBC, 16},
    {"rijndael256-cbc", "AES-256-CBC", SCP_CIPHER_AES, 32, 16, 256, SCP_MODE_CBC, 16},
    {"rijndael-cbc@lysator.liu.se", "AES-256-CBC", SCP_CIPHER_AES, 32, 16, 256, SCP_MODE_CBC, 16},
    {"aes192-cbc", "AES-192-CBC", SCP_CIPHER_AES, 24, 16, 192, SCP_MODE_CBC, 16},
    {"rijndael192-cbc", "AES-192-CBC", SCP_CIPHER_AES, 24, 16, 192, SCP_MODE_CBC, 16},
    {"aes128-cbc", "AES-128-CBC", SCP_CIPHER_AES, 16, 16, 128, SCP_MODE_CBC, 16},
    {"rijndael128-cbc", "AES-128-CBC", SCP_CIPHER_AES, 16, 16, 128, SCP_MODE_CBC, 16},
    {"blowfish-cbc", "BF-CBC", SCP_CIPHER_BLOWFISH, 16, 8, 128, SCP_MODE_CBC, 8},
    {"3des-cbc", "DES-EDE3-CBC", SCP_CIPHER_3DES, 24, 8, 168, SCP_MODE_CBC, 8},
    {"des-cbc", "DES-CBC", SCP_CIPHER_DES, 8, 8, 56, SCP_MODE_CBC, 8},
};

int g_legacyState = -1;  // -1 unknown, 0 missing, 1 loaded
// Kept for the life of the process (the providers stay loaded).
OSSL_PROVIDER* g_defaultProvider = nullptr;
OSSL_PROVIDER* g_legacyProvider = nullptr;

void* scp_zalloc(void*, unsigned items, unsigned size)
{
    if (size && items > SIZE_MAX / size) return nullptr;
    return scp_alloc(static_cast<std::size_t>(items) * size);
}
void scp_zfree(void*, void* block) { scp_free(block); }

BIGNUM* scp_pkey_bn(EVP_PKEY* pkey, const char* name)
{
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &n);
    return n;
}

char* scp_bn_hex(const BIGNUM* n)
{
    char* hex = BN_bn2hex(n);
    if (!hex) return nullptr;
    // lower case, no leading zero digits, at least one digit
    const char* p = hex;
    while (*p == '0' && p[1]) ++p;
    char* copy = scp_strdup(p);
    OPENSSL_free(hex);
    if (!copy) return nullptr;
    for (char* c = copy; *c; ++c)
        if (*c >= 'A' && *c <= 'F') *c = static_cast<char>(*c - 'A' + 'a');
    return copy;
}

EVP_PKEY* scp_pkey_from_params(const char* type, OSSL_PARAM_BLD* bld, int selection)
{
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) > 0) EVP_PKEY_fromdata(ctx, &pkey, selection, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return pkey;
}

// Appends a number as an mpint after reading it from an EVP key.
int scp_put_key_bn(ScpBuf* out, EVP_PKEY* pkey, const char* name)
{
    BIGNUM* n = scp_pkey_bn(pkey, name);
    if (!n) return 17;
    const int rc = scp_buf_put_mpint(out, n);
    BN_free(n);
    return rc;
}
}  // namespace

bool scp_crypto_legacy_available()
{
    if (g_legacyState < 0) {
        // Loading "legacy" replaces the implicit default provider; load both.
        g_defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        g_legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        g_legacyState = g_legacyProvider ? 1 : 0;
        if (g_legacyState) {
            EVP_CIPHER* bf = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
            g_legacyState = bf ? 1 : 0;
            EVP_CIPHER_free(bf);
        }
    }
    return g_legacyState == 1;
}

const ScpCipherInfo* scp_cipher_table(std::size_t* count)
{
    *count = sizeof kCiphers / sizeof kCiphers[0];
    return kCiphers;
}

const ScpCipherInfo* scp_cipher_by_name(const char* name, std::size_t len)
{
    for (const auto& info : kCiphers)
        if (std::strlen(info.name) == len && std::memcmp(info.name, name, len) == 0) return &info;
    return nullptr;
}

namespace {
// Owners of OpenSSL objects that live only inside one call.
struct ScpOsslFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
template <typename T>
using ScpOssl = std::unique_ptr<T, ScpOsslFree>;

// The shared block cipher of a CBC or CTR entry of the table.
bool scp_block_kind(const ScpCipherInfo* info, sshcrypto::ECipher* kind)
{
    static const struct {
        const char* evpName;
        sshcrypto::ECipher kind;
    } kKinds[] = {
        {"AES-128-CBC", sshcrypto::ECipher::Aes128Cbc},  {"AES-192-CBC", sshcrypto::ECipher::Aes192Cbc},
        {"AES-256-CBC", sshcrypto::ECipher::Aes256Cbc},  {"BF-CBC", sshcrypto::ECipher::BlowfishCbc},
        {"DES-EDE3-CBC", sshcrypto::ECipher::TripleDesCbc}, {"DES-CBC", sshcrypto::ECipher::DesCbc},
        {"AES-128-CTR", sshcrypto::ECipher::Aes128Ctr},  {"AES-192-CTR", sshcrypto::ECipher::Aes192Ctr},
        {"AES-256-CTR", sshcrypto::ECipher::Aes256Ctr},
    };
    for (const auto& k : kKinds)
        if (std::strcmp(k.evpName, info->evpName) == 0) {
            *kind = k.kind;
            return true;
        }
    return false;
}
}  // namespace

int scp_cipher_start(ScpCipher* cipher, const ScpCipherInfo* info, const std::uint8_t* key, const std::uint8_t* iv,
                     bool encrypt)
{
    scp_cipher_end(cipher);
    const std::span<const std::uint8_t> keyBytes(key, static_cast<std::size_t>(info->keyBytes));
    // The C-style struct holds the shared primitive; scp_cipher_end takes it back.
    try {
        switch (info->mode) {
        case SCP_MODE_GCM:
            cipher->gcm = std::make_unique<sshcrypto::CAesGcm>(keyBytes, std::span<const std::uint8_t>(iv, 12)).release();
            break;
        case SCP_MODE_CHACHA: cipher->chacha = std::make_unique<sshcrypto::CChaChaPoly>(keyBytes).release(); break;
        default: {
            sshcrypto::ECipher kind{};
            if (!scp_block_kind(info, &kind) || !sshcrypto::CipherAvailable(kind)) return SCP_E_INTERNAL;
            const std::span<const std::uint8_t> ivBytes(iv, static_cast<std::size_t>(info->ivBytes));
            cipher->block = std::make_unique<sshcrypto::CBlockCipher>(kind, encrypt, keyBytes, ivBytes).release();
            break;
        }
        }
    } catch (const std::bad_alloc&) {
        return SCP_E_OUT_OF_MEMORY;
    } catch (const std::exception&) {
        return SCP_E_INTERNAL;
    }
    cipher->encrypt = encrypt;
    cipher->info = info;
    return SCP_OK;
}

bool scp_cipher_active(const ScpCipher* cipher) { return cipher->block || cipher->gcm || cipher->chacha; }

int scp_cipher_run(ScpCipher* cipher, std::uint8_t* data, std::size_t len)
{
    if (!scp_cipher_active(cipher) || len == 0) return SCP_OK;
    if (!cipher->block) return SCP_E_INTERNAL;
    if (len % static_cast<std::size_t>(cipher->info->blockSize) != 0) return SCP_E_RECEIVE;
    try {
        cipher->block->Process(data, len);
    } catch (const std::exception&) {
        return SCP_E_INTERNAL;
    }
    return SCP_OK;
}

std::size_t scp_cipher_tag_len(const ScpCipher* cipher)
{
    if (!cipher->info) return 0;
    return cipher->info->mode == SCP_MODE_GCM || cipher->info->mode == SCP_MODE_CHACHA ? 16 : 0;
}

int scp_cipher_peek_length(ScpCipher* cipher, std::uint32_t seq, const std::uint8_t in[4], std::uint32_t* length)
{
    try {
        *length = cipher->chacha ? cipher->chacha->DecryptLength(seq, in) : scp_load_u32(in);
    } catch (const std::exception&) {
        return SCP_E_INTERNAL;
    }
    return SCP_OK;
}

int scp_cipher_seal(ScpCipher* cipher, std::uint32_t seq, std::uint8_t* packet, std::size_t total, std::uint8_t* tag)
{
    if (total < 4 || (!cipher->gcm && !cipher->chacha)) return SCP_E_INTERNAL;
    try {
        if (cipher->gcm) cipher->gcm->Seal(std::span<const std::uint8_t>(packet, 4), packet + 4, total - 4, tag);
        else cipher->chacha->Seal(seq, packet, total, tag);
    } catch (const std::exception&) {
        return SCP_E_INTERNAL;
    }
    return SCP_OK;
}

int scp_cipher_open(ScpCipher* cipher, std::uint32_t seq, std::uint8_t* packet, std::size_t total,
                    const std::uint8_t* tag)
{
    if (total < 4 || (!cipher->gcm && !cipher->chacha)) return SCP_E_INTERNAL;
    bool ok = false;
    try {
        ok = cipher->gcm ? cipher->gcm->Open(std::span<const std::uint8_t>(packet, 4), packet + 4, total - 4, tag)
                         : cipher->chacha->Open(seq, packet, total, tag);
    } catch (const std::exception&) {
        return SCP_E_INTERNAL;
    }
    // Nothing of a packet whose tag is wrong is kept.
    if (!ok) sshcrypto::Cleanse(packet + 4, total - 4);
    return ok ? SCP_OK : SCP_E_RECEIVE;
}

void scp_cipher_end(ScpCipher* cipher)
{
    std::unique_ptr<sshcrypto::CBlockCipher> block(cipher->block);
    std::unique_ptr<sshcrypto::CAesGcm> gcm(cipher->gcm);
    std::unique_ptr<sshcrypto::CChaChaPoly> chacha(cipher->chacha);
    *cipher = ScpCipher{};
}

std::size_t scp_mac_key_len(int kind)
{
    switch (kind) {
    case SCP_MAC_SHA1: return 20;
    case SCP_MAC_MD5: return 16;
    case SCP_MAC_SHA256:
    case SCP_MAC_SHA256_ETM: return 32;
    case SCP_MAC_SHA512:
    case SCP_MAC_SHA512_ETM: return 64;
    default: return 0;
    }
}

bool scp_mac_is_etm(int kind) { return kind == SCP_MAC_SHA256_ETM || kind == SCP_MAC_SHA512_ETM; }

namespace {
sshcrypto::EDigest scp_mac_digest(int kind)
{
    switch (kind) {
    case SCP_MAC_SHA1: return sshcrypto::EDigest::Sha1;
    case SCP_MAC_SHA256:
    case SCP_MAC_SHA256_ETM: return sshcrypto::EDigest::Sha256;
    case SCP_MAC_SHA512:
    case SCP_MAC_SHA512_ETM: return sshcrypto::EDigest::Sha512;
    default: return sshcrypto::EDigest::Md5;
    }
}

sshcrypto::EDigest scp_hash_digest(int alg)
{
    return alg == SCP_HASH_SHA512 ? sshcrypto::EDigest::Sha512
           : alg == SCP_HASH_SHA256 ? sshcrypto::EDigest::Sha256
                                    : sshcrypto::EDigest::Sha1;
}

// A digest of the pieces; false when the primitive fails.
bool scp_digest_pieces(sshcrypto::EDigest kind, const ScpPiece* pieces, std::size_t count, std::uint8_t* out)
{
    try {
        sshcrypto::CDigest digest(kind);
        for (std::size_t i = 0; i < count; ++i) digest.Update(pieces[i].data, pieces[i].len);
        digest.Final(out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

int scp_mac_start(ScpMac* mac, int kind, const std::uint8_t* key, std::size_t keyLen)
{
    scp_mac_end(mac);
    if (kind == SCP_MAC_NONE) return 0;
    try {
        // The C-style struct holds the shared HMAC; scp_mac_end takes it back.
        mac->hmac = std::make_unique<sshcrypto::CHmac>(scp_mac_digest(kind), sshcrypto::ByteView(key, keyLen)).release();
    } catch (const std::bad_alloc&) {
        return SCP_E_OUT_OF_MEMORY;
    } catch (const std::exception&) {
        return SCP_E_INTERNAL;
    }
    mac->len = scp_mac_key_len(kind);
    mac->kind = kind;
    mac->etm = scp_mac_is_etm(kind);
    return SCP_OK;
}

int scp_mac_compute(ScpMac* mac, std::uint32_t seq, const std::uint8_t* data, std::size_t len, std::uint8_t* out)
{
    if (!mac->hmac) return SCP_OK;
    std::uint8_t seqBytes[4];
    scp_store_u32(seqBytes, seq);
    try {
        mac->hmac->Compute({sshcrypto::ByteView(seqBytes, 4), sshcrypto::ByteView(data, len)}, out);
    } catch (const std::exception&) {
        return SCP_E_INTERNAL;
    }
    return SCP_OK;
}

void scp_mac_end(ScpMac* mac)
{
    std::unique_ptr<sshcrypto::CHmac> owned(mac->hmac);
    mac->hmac = nullptr;
    mac->len = 0;
    mac->kind = SCP_MAC_NONE;
    mac->etm = false;
}

int scp_sha1(const ScpPiece* pieces, std::size_t count, std::uint8_t out[20])
{
    return scp_digest_pieces(sshcrypto::EDigest::Sha1, pieces, count, out) ? SCP_OK : SCP_E_INTERNAL;
}

std::size_t scp_hash_len(int alg) { return alg == SCP_HASH_SHA512 ? 64 : alg == SCP_HASH_SHA256 ? 32 : 20; }

int scp_hash(int alg, const ScpPiece* pieces, std::size_t count, std::uint8_t* out)
{
    return scp_digest_pieces(scp_hash_digest(alg), pieces, count, out) ? SCP_OK : SCP_E_INTERNAL;
}

int scp_exchange_hash(int hashAlg, const ScpExchangeParts* x, std::uint8_t* out)
{
    ScpBuf hashed{};
    int rc = scp_buf_put_cstring(&hashed, x->clientVersion);
    if (!rc) rc = scp_buf_put_cstring(&hashed, x->serverVersion);
    if (!rc) rc = scp_buf_put_string(&hashed, x->kexinitClient, x->kexinitClientLen);
    if (!rc) rc = scp_buf_put_string(&hashed, x->kexinitServer, x->kexinitServerLen);
    if (!rc) rc = scp_buf_put_string(&hashed, x->hostKey, x->hostKeyLen);
    if (!rc && x->gex != SCP_GEX_NONE) {
        if (x->gex == SCP_GEX_RANGE) rc = scp_buf_put_u32(&hashed, x->gexMin);
        if (!rc) rc = scp_buf_put_u32(&hashed, x->gexBits);
        if (!rc && x->gex == SCP_GEX_RANGE) rc = scp_buf_put_u32(&hashed, x->gexMax);
        if (!rc) rc = scp_buf_put_mpint(&hashed, x->p);
        if (!rc) rc = scp_buf_put_mpint(&hashed, x->g);
    }
    if (x->e) {
        if (!rc) rc = scp_buf_put_mpint(&hashed, x->e);
        if (!rc) rc = scp_buf_put_mpint(&hashed, x->f);
    } else {
        if (!rc) rc = scp_buf_put_string(&hashed, x->qc, x->qcLen);
        if (!rc) rc = scp_buf_put_string(&hashed, x->qs, x->qsLen);
    }
    if (!rc) rc = scp_buf_put(&hashed, x->kMpint, x->kLen);
    const ScpPiece piece = {hashed.data, hashed.len};
    if (!rc) rc = scp_hash(hashAlg, &piece, 1, out);
    scp_buf_wipe(&hashed);
    return rc;
}

int scp_kex_derive(int hashAlg, const std::uint8_t* kMpint, std::size_t kLen, const std::uint8_t* h, std::size_t hLen,
                   char letter, const std::uint8_t* sessionId, std::size_t sessionIdLen, std::uint8_t* out,
                   std::size_t outLen)
{
    const std::size_t step = scp_hash_len(hashAlg);
    std::uint8_t acc[4 * kScpMaxHash];
    if (outLen > sizeof acc - step) return 17;
    const ScpPiece first[] = {{kMpint, kLen}, {h, hLen}, {&letter, 1}, {sessionId, sessionIdLen}};
    int rc = scp_hash(hashAlg, first, 4, acc);
    std::size_t have = step;
    while (!rc && have < outLen) {
        const ScpPiece more[] = {{kMpint, kLen}, {h, hLen}, {acc, have}};
        rc = scp_hash(hashAlg, more, 3, acc + have);
        have += step;
    }
    if (!rc) std::memcpy(out, acc, outLen);
    OPENSSL_cleanse(acc, sizeof acc);
    return rc;
}

int scp_md5(const void* data, std::size_t len, std::uint8_t out[16])
{
    const ScpPiece piece = {data, len};
    return scp_digest_pieces(sshcrypto::EDigest::Md5, &piece, 1, out) ? SCP_OK : SCP_E_INTERNAL;
}

int scp_buf_put_mpint(ScpBuf* buf, const BIGNUM* n)
{
    const int bytes = BN_num_bytes(n);
    if (const int rc = scp_buf_reserve(buf, static_cast<std::size_t>(bytes) + 5)) return rc;
    std::uint8_t* start = buf->data + buf->len + 4;
    std::size_t len = 0;
    if (bytes > 0) {
        BN_bn2bin(n, start + 1);
        if (start[1] & 0x80) {
            start[0] = 0;
            len = static_cast<std::size_t>(bytes) + 1;
        } else {
            std::memmove(start, start + 1, static_cast<std::size_t>(bytes));
            len = static_cast<std::size_t>(bytes);
        }
    }
    scp_store_u32(buf->data + buf->len, static_cast<std::uint32_t>(len));
    buf->len += 4 + len;
    return 0;
}

bool scp_get_mpint(ScpReader* r, BIGNUM** out)
{
    const std::uint8_t* p = nullptr;
    std::size_t len = 0;
    ScpReader saved = *r;
    if (!scp_get_string(r, &p, &len, 2048)) return false;
    if (len > 0 && (p[0] & 0x80)) {  // negative numbers are never valid here
        *r = saved;
        return false;
    }
    *out = BN_bin2bn(p, static_cast<int>(len), nullptr);
    if (!*out) {
        *r = saved;
        return false;
    }
    return true;
}

void scp_bn_free(BIGNUM* n) { BN_clear_free(n); }

namespace {
// A P-256 public key from an uncompressed point, checked to lie on the curve.
EVP_PKEY* scp_p256_public(const std::uint8_t* point, std::size_t len)
{
    if (len != 65 || point[0] != 4) return nullptr;
    ScpOssl<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, len) != 1)
        return nullptr;
    ScpOssl<EVP_PKEY> key(scp_pkey_from_params("EC", bld.get(), EVP_PKEY_PUBLIC_KEY));
    if (!key) return nullptr;
    ScpOssl<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return key.release();
}
}  // namespace

int scp_ecdh_start(ScpEcdh* ecdh, int kind, const std::uint8_t* priv, ScpBuf* pub)
{
    scp_ecdh_end(ecdh);
    if ((kind != SCP_ECDH_X25519 && kind != SCP_ECDH_P256) || (priv && kind != SCP_ECDH_X25519)) return SCP_E_INTERNAL;
    ecdh->kind = kind;
    try {
        // The C-style struct holds the shared key pair; scp_ecdh_end takes it back.
        ecdh->pair = (priv ? std::make_unique<sshcrypto::CEcdh>(
                                 sshcrypto::CEcdh::FromX25519Private(std::span<const std::uint8_t>(priv, 32)))
                           : std::make_unique<sshcrypto::CEcdh>(kind == SCP_ECDH_X25519 ? sshcrypto::ECurve::X25519
                                                                                        : sshcrypto::ECurve::P256))
                         .release();
    } catch (const std::bad_alloc&) {
        return SCP_E_OUT_OF_MEMORY;
    } catch (const std::exception&) {
        return SCP_E_INTERNAL;
    }
    const std::vector<std::uint8_t>& value = ecdh->pair->Public();
    return scp_buf_put(pub, value.data(), value.size());
}

int scp_ecdh_finish(ScpEcdh* ecdh, const std::uint8_t* peer, std::size_t peerLen, ScpBuf* k)
{
    if (!ecdh->pair) return SCP_E_INTERNAL;
    std::vector<std::uint8_t> secret;
    bool ok = false;
    try {
        ok = ecdh->pair->Derive(std::span<const std::uint8_t>(peer, peerLen), secret);
    } catch (const std::exception&) {
        ok = false;
    }
    int rc = ok ? SCP_OK : SCP_E_AUTHENTICATE;
    if (!rc) {
        ScpOssl<BIGNUM> n(BN_bin2bn(secret.data(), static_cast<int>(secret.size()), nullptr));
        rc = n ? scp_buf_put_mpint(k, n.get()) : SCP_E_OUT_OF_MEMORY;
    }
    sshcrypto::Cleanse(secret.data(), secret.size());
    return rc;
}

void scp_ecdh_end(ScpEcdh* ecdh)
{
    std::unique_ptr<sshcrypto::CEcdh> owned(ecdh->pair);
    ecdh->pair = nullptr;
}

int scp_hostkey_alg_type(const char* alg)
{
    if (std::strcmp(alg, "ssh-rsa") == 0 || std::strcmp(alg, "rsa-sha2-256") == 0 || std::strcmp(alg, "rsa-sha2-512") == 0)
        return SCP_KEY_RSA;
    if (std::strcmp(alg, "ssh-dss") == 0) return SCP_KEY_DSS;
    if (std::strcmp(alg, "ssh-ed25519") == 0) return SCP_KEY_ED25519;
    if (std::strcmp(alg, "ecdsa-sha2-nistp256") == 0) return SCP_KEY_ECDSA_P256;
    return -1;
}

namespace {
bool scp_name_is(const std::uint8_t* name, std::size_t len, const char* expected)
{
    return len == std::strlen(expected) && std::memcmp(name, expected, len) == 0;
}

int scp_put_hex(ScpBuf* text, const char* prefix, const BIGNUM* n)
{
    char* hex = scp_bn_hex(n);
    if (!hex) return 18;
    int rc = scp_buf_put(text, prefix, std::strlen(prefix));
    if (!rc) rc = scp_buf_put(text, hex, std::strlen(hex));
    scp_free(hex);
    return rc;
}

// RSA and DSA: the numbers of the blob, the key and its text.
int scp_hostkey_parse_numbers(ScpReader* r, bool dss, ScpHostKey* key, ScpBuf* text)
{
    const int count = dss ? 4 : 2;  // p, q, g, y or e, n
    ScpOssl<BIGNUM> nums[4];
    for (int i = 0; i < count; ++i) {
        BIGNUM* n = nullptr;
        if (!scp_get_mpint(r, &n)) return 24;
        nums[i].reset(n);
    }
    ScpOssl<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bld) return 18;
    if (!dss) {
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, nums[1].get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, nums[0].get());
        key->bits = BN_num_bits(nums[1].get());
        if (key->bits < sshcrypto::kMinRsaHostKeyBits) return SCP_E_HOSTKEY_TOO_SMALL;
        key->pkey = scp_pkey_from_params("RSA", bld.get(), EVP_PKEY_PUBLIC_KEY);
    } else {
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, nums[0].get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_Q, nums[1].get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, nums[2].get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, nums[3].get());
        key->pkey = scp_pkey_from_params("DSA", bld.get(), EVP_PKEY_PUBLIC_KEY);
        key->bits = BN_num_bits(nums[0].get());
    }
    if (!key->pkey) return 24;
    int rc = 0;
    for (int i = 0; i < count && !rc; ++i) rc = scp_put_hex(text, i ? ",0x" : "0x", nums[i].get());
    return rc;
}

int scp_hostkey_parse_ed25519(ScpReader* r, ScpHostKey* key, ScpBuf* text)
{
    const std::uint8_t* pk = nullptr;
    std::size_t pkLen = 0;
    if (!scp_get_string(r, &pk, &pkLen, 64) || pkLen != 32) return 24;
    key->pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk, pkLen);
    if (!key->pkey) return 24;
    key->bits = 255;
    // Every byte in wire order, leading zero digits kept.
    char hex[65];
    for (std::size_t i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", pk[i]);
    int rc = scp_buf_put(text, "0x", 2);
    if (!rc) rc = scp_buf_put(text, hex, 64);
    return rc;
}

int scp_hostkey_parse_ecdsa(ScpReader* r, ScpHostKey* key, ScpBuf* text)
{
    const std::uint8_t *curve = nullptr, *q = nullptr;
    std::size_t curveLen = 0, qLen = 0;
    if (!scp_get_string(r, &curve, &curveLen, 64) || !scp_name_is(curve, curveLen, "nistp256") ||
        !scp_get_string(r, &q, &qLen, 256))
        return 24;
    key->pkey = scp_p256_public(q, qLen);
    if (!key->pkey) return 24;
    key->bits = 256;
    ScpOssl<BIGNUM> x(BN_bin2bn(q + 1, 32, nullptr)), y(BN_bin2bn(q + 33, 32, nullptr));
    if (!x || !y) return 18;
    int rc = scp_buf_put(text, "nistp256", 8);
    if (!rc) rc = scp_put_hex(text, ",0x", x.get());
    if (!rc) rc = scp_put_hex(text, ",0x", y.get());
    return rc;
}
}  // namespace

int scp_hostkey_parse(const std::uint8_t* blob, std::size_t len, ScpHostKey* key)
{
    *key = ScpHostKey{};
    ScpReader r = scp_reader(blob, len);
    const std::uint8_t* type = nullptr;
    std::size_t typeLen = 0;
    if (!scp_get_string(&r, &type, &typeLen, 64)) return 24;
    const char* typeName = nullptr;
    ScpBuf text{};
    int rc = 0;
    if (scp_name_is(type, typeLen, "ssh-rsa")) {
        key->type = SCP_KEY_RSA;
        key->cacheType = "rsa2";
        typeName = "ssh-rsa";
        rc = scp_hostkey_parse_numbers(&r, false, key, &text);
    } else if (scp_name_is(type, typeLen, "ssh-dss")) {
        key->type = SCP_KEY_DSS;
        key->isDss = 1;
        key->cacheType = "dss";
        typeName = "ssh-dss";
        rc = scp_hostkey_parse_numbers(&r, true, key, &text);
    } else if (scp_name_is(type, typeLen, "ssh-ed25519")) {
        key->type = SCP_KEY_ED25519;
        key->cacheType = typeName = "ssh-ed25519";
        rc = scp_hostkey_parse_ed25519(&r, key, &text);
    } else if (scp_name_is(type, typeLen, "ecdsa-sha2-nistp256")) {
        key->type = SCP_KEY_ECDSA_P256;
        key->cacheType = typeName = "ecdsa-sha2-nistp256";
        rc = scp_hostkey_parse_ecdsa(&r, key, &text);
    } else {
        return 24;
    }
    if (!rc) rc = scp_buf_put_byte(&text, 0);
    if (rc) scp_buf_free(&text);
    else key->text = reinterpret_cast<char*>(text.data);
    if (!rc) {
        std::uint8_t digest[16];
        rc = scp_md5(blob, len, digest);
        char prefix[48];
        std::snprintf(prefix, sizeof prefix, "%s %d ", typeName, key->bits);
        const std::size_t prefixLen = std::strlen(prefix);
        key->fingerprint = rc ? nullptr : static_cast<char*>(scp_alloc(prefixLen + 48 + 1));
        if (!rc && !key->fingerprint) rc = 18;
        if (!rc) {
            std::memcpy(key->fingerprint, prefix, prefixLen);
            char* p = key->fingerprint + prefixLen;
            for (int i = 0; i < 16; ++i) {
                std::snprintf(p, 4, i ? ":%02x" : "%02x", digest[i]);
                p += i ? 3 : 2;
            }
        }
    }
    if (rc) scp_hostkey_free(key);
    return rc;
}

int scp_hostkey_verify(const ScpHostKey* key, const std::uint8_t* sig, std::size_t sigLen, const std::uint8_t* data,
                       std::size_t dataLen)
{
    static const char* const kPlain[] = {"ssh-rsa", "ssh-dss", "ssh-ed25519", "ecdsa-sha2-nistp256"};
    if (key->type < 0 || key->type > SCP_KEY_ECDSA_P256) return 24;
    return scp_hostkey_verify_alg(key, kPlain[key->type], sig, sigLen, data, dataLen);
}

int scp_hostkey_verify_alg(const ScpHostKey* key, const char* alg, const std::uint8_t* sig, std::size_t sigLen,
                           const std::uint8_t* data, std::size_t dataLen)
{
    if (!key->pkey || scp_hostkey_alg_type(alg) != key->type) return 24;
    ScpReader r = scp_reader(sig, sigLen);
    const std::uint8_t* type = nullptr;
    const std::uint8_t* raw = nullptr;
    std::size_t typeLen = 0, rawLen = 0;
    if (!scp_get_string(&r, &type, &typeLen, 64) || !scp_get_string(&r, &raw, &rawLen, 2048)) return 24;
    if (!scp_name_is(type, typeLen, alg)) return 24;

    std::uint8_t padded[1024];
    const std::uint8_t* sigBytes = raw;
    std::size_t sigBytesLen = rawLen;
    ScpOssl<unsigned char> der;
    const EVP_MD* md = EVP_sha1();
    switch (key->type) {
    case SCP_KEY_RSA: {
        if (std::strcmp(alg, "rsa-sha2-256") == 0) md = EVP_sha256();
        else if (std::strcmp(alg, "rsa-sha2-512") == 0) md = EVP_sha512();
        // Some servers drop leading zero bytes of the signature.
        const std::size_t modLen = static_cast<std::size_t>(EVP_PKEY_get_size(key->pkey));
        if (rawLen > modLen || modLen > sizeof padded) return 24;
        std::memset(padded, 0, modLen - rawLen);
        std::memcpy(padded + (modLen - rawLen), raw, rawLen);
        sigBytes = padded;
        sigBytesLen = modLen;
        break;
    }
    case SCP_KEY_DSS: {
        if (rawLen != 40) return 24;
        DSA_SIG* dsaSig = DSA_SIG_new();
        BIGNUM* rn = BN_bin2bn(raw, 20, nullptr);
        BIGNUM* sn = BN_bin2bn(raw + 20, 20, nullptr);
        if (!dsaSig || !rn || !sn || DSA_SIG_set0(dsaSig, rn, sn) != 1) {
            BN_free(rn);
            BN_free(sn);
            DSA_SIG_free(dsaSig);
            return 18;
        }
        unsigned char* out = nullptr;
        const int derLen = i2d_DSA_SIG(dsaSig, &out);
        DSA_SIG_free(dsaSig);
        der.reset(out);
        if (derLen <= 0) return 18;
        sigBytes = der.get();
        sigBytesLen = static_cast<std::size_t>(derLen);
        break;
    }
    case SCP_KEY_ED25519:
        if (rawLen != 64) return 24;
        md = nullptr;  // pure Ed25519 over the data
        break;
    case SCP_KEY_ECDSA_P256: {
        // string (mpint r, mpint s), as DER for OpenSSL.
        ScpReader inner = scp_reader(raw, rawLen);
        BIGNUM *rn = nullptr, *sn = nullptr;
        if (!scp_get_mpint(&inner, &rn)) return 24;
        ScpOssl<BIGNUM> rOwner(rn);
        if (!scp_get_mpint(&inner, &sn)) return 24;
        ScpOssl<BIGNUM> sOwner(sn);
        if (scp_remaining(&inner) != 0 || BN_num_bits(rn) > 256 || BN_num_bits(sn) > 256) return 24;
        ScpOssl<ECDSA_SIG> ecSig(ECDSA_SIG_new());
        if (!ecSig || ECDSA_SIG_set0(ecSig.get(), rn, sn) != 1) return 18;
        rOwner.release();
        sOwner.release();
        unsigned char* out = nullptr;
        const int derLen = i2d_ECDSA_SIG(ecSig.get(), &out);
        der.reset(out);
        if (derLen <= 0) return 18;
        sigBytes = der.get();
        sigBytesLen = static_cast<std::size_t>(derLen);
        md = EVP_sha256();
        break;
    }
    default: return 24;
    }
    ScpOssl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    int ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key->pkey) == 1;
    ok = ok && EVP_DigestVerify(ctx.get(), sigBytes, sigBytesLen, data, dataLen) == 1;
    return ok ? 0 : 24;
}

void scp_hostkey_free(ScpHostKey* key)
{
    EVP_PKEY_free(key->pkey);
    scp_free(key->text);
    scp_free(key->fingerprint);
    *key = ScpHostKey{};
}

namespace {
// Reads a whole small file through a BIO (key files are a few KiB).
int scp_read_small_file(const char* path, ScpBuf* out)
{
    BIO* bio = BIO_new_file(path, "rb");
    if (!bio) return 8;
    int rc = 0;
    std::uint8_t chunk[4096];
    for (;;) {
        const int n = BIO_read(bio, chunk, sizeof chunk);
        if (n <= 0) break;
        if (out->len > 1024 * 1024) {
            rc = 13;
            break;
        }
        if ((rc = scp_buf_put(out, chunk, static_cast<std::size_t>(n))) != 0) break;
    }
    BIO_free(bio);
    OPENSSL_cleanse(chunk, sizeof chunk);
    return rc;
}

const char kOpenSshBegin[] = "-----BEGIN OPENSSH PRIVATE KEY-----";

// The OpenSSH key format: base64 of "openssh-key-v1\0", cipher, kdf, kdf
// options, key count, public key and the (here unencrypted) private part.
int scp_privkey_parse_openssh(const ScpBuf* file, ScpPrivKey* key)
{
    const char* text = reinterpret_cast<const char*>(file->data);
    const char* begin = static_cast<const char*>(std::memchr(text, '-', file->len));
    if (!begin) return 17;
    std::size_t off = static_cast<std::size_t>(begin - text) + sizeof kOpenSshBegin - 1;
    ScpBuf b64{};
    int rc = 0;
    while (off < file->len && !rc) {
        const char c = text[off];
        if (c == '-') break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=')
            rc = scp_buf_put_byte(&b64, static_cast<std::uint8_t>(c));
        ++off;
    }
    if (rc || b64.len == 0 || b64.len % 4 != 0 || b64.len > 64 * 1024) {
        scp_buf_wipe(&b64);
        return rc ? rc : 17;
    }
    const std::size_t rawCap = b64.len;
    auto* raw = static_cast<std::uint8_t*>(scp_alloc(rawCap));
    if (!raw) {
        scp_buf_wipe(&b64);
        return 18;
    }
    int rawLen = EVP_DecodeBlock(raw, b64.data, static_cast<int>(b64.len));
    if (rawLen > 0) {
        if (b64.data[b64.len - 1] == '=') --rawLen;
        if (b64.data[b64.len - 2] == '=') --rawLen;
    }
    scp_buf_wipe(&b64);
    rc = 17;
    ScpReader r = scp_reader(raw, rawLen > 0 ? static_cast<std::size_t>(rawLen) : 0);
    const std::uint8_t* magic = nullptr;
    const std::uint8_t *cipher = nullptr, *kdf = nullptr, *kdfOpts = nullptr, *pub = nullptr, *priv = nullptr;
    std::size_t cipherLen = 0, kdfLen = 0, kdfOptsLen = 0, pubLen = 0, privLen = 0;
    std::uint32_t nkeys = 0;
    if (scp_get_bytes(&r, &magic, 15) && std::memcmp(magic, "openssh-key-v1", 15) == 0 &&
        scp_get_string(&r, &cipher, &cipherLen, 64) && scp_get_string(&r, &kdf, &kdfLen, 64) &&
        scp_get_string(&r, &kdfOpts, &kdfOptsLen, 1024) && scp_get_u32(&r, &nkeys) && nkeys == 1 &&
        scp_get_string(&r, &pub, &pubLen, 16384) && scp_get_string(&r, &priv, &privLen, 65536) &&
        cipherLen == 4 && std::memcmp(cipher, "none", 4) == 0) {
        ScpReader p = scp_reader(priv, privLen);
        std::uint32_t check1 = 0, check2 = 0;
        const std::uint8_t* type = nullptr;
        std::size_t typeLen = 0;
        if (scp_get_u32(&p, &check1) && scp_get_u32(&p, &check2) && check1 == check2 &&
            scp_get_string(&p, &type, &typeLen, 64)) {
            BIGNUM* n[6] = {};
            OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
            if (bld && typeLen == 7 && std::memcmp(type, "ssh-rsa", 7) == 0) {
                // n, e, d, iqmp, p, q
                bool ok = true;
                for (int i = 0; i < 6 && ok; ++i) ok = scp_get_mpint(&p, &n[i]);
                if (ok) {
                    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n[0]);
                    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, n[1]);
                    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, n[2]);
                    key->pkey = scp_pkey_from_params("RSA", bld, EVP_PKEY_KEYPAIR);
                    key->isDss = 0;
                }
            } else if (bld && typeLen == 7 && std::memcmp(type, "ssh-dss", 7) == 0) {
                // p, q, g, y, x
                bool ok = true;
                for (int i = 0; i < 5 && ok; ++i) ok = scp_get_mpint(&p, &n[i]);
                if (ok) {
                    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, n[0]);
                    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_Q, n[1]);
                    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, n[2]);
                    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, n[3]);
                    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, n[4]);
                    key->pkey = scp_pkey_from_params("DSA", bld, EVP_PKEY_KEYPAIR);
                    key->isDss = 1;
                }
            }
            OSSL_PARAM_BLD_free(bld);
            for (auto* v : n) BN_clear_free(v);
            if (key->pkey) rc = 0;
        }
    }
    OPENSSL_cleanse(raw, rawCap);
    scp_free(raw);
    return rc;
}
}  // namespace

bool scp_privkey_recognised(const char* path)
{
    if (!path || !*path) return false;
    ScpBuf file{};
    if (scp_read_small_file(path, &file) != 0) {
        scp_buf_wipe(&file);
        return false;
    }
    static const char* const kMarkers[] = {"-----BEGIN OPENSSH PRIVATE KEY-----", "-----BEGIN RSA PRIVATE KEY-----",
                                           "-----BEGIN DSA PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----",
                                           "-----BEGIN ENCRYPTED PRIVATE KEY-----"};
    bool found = false;
    for (const char* marker : kMarkers) {
        const std::size_t n = std::strlen(marker);
        for (std::size_t i = 0; !found && file.len >= n && i <= file.len - n; ++i)
            found = std::memcmp(file.data + i, marker, n) == 0;
    }
    scp_buf_wipe(&file);
    return found;
}

int scp_privkey_load(const char* path, const char* passphrase, ScpPrivKey* key)
{
    *key = ScpPrivKey{};
    ScpBuf file{};
    int rc = scp_read_small_file(path, &file);
    if (!rc && file.len >= sizeof kOpenSshBegin - 1) {
        bool openssh = false;
        for (std::size_t i = 0; !openssh && i <= file.len - (sizeof kOpenSshBegin - 1); ++i)
            openssh = std::memcmp(file.data + i, kOpenSshBegin, sizeof kOpenSshBegin - 1) == 0;
        if (openssh) {
            rc = scp_privkey_parse_openssh(&file, key);
            scp_buf_wipe(&file);
            return rc;
        }
    }
    if (!rc) {
        BIO* bio = BIO_new_mem_buf(file.data, static_cast<int>(file.len));
        const char* pass = passphrase ? passphrase : "";
        key->pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(pass)) : nullptr;
        BIO_free(bio);
        rc = key->pkey ? 0 : 17;
        if (key->pkey) {
            const int id = EVP_PKEY_get_base_id(key->pkey);
            if (id == EVP_PKEY_DSA) key->isDss = 1;
            else if (id != EVP_PKEY_RSA) rc = 17;
        }
    }
    scp_buf_wipe(&file);
    if (rc) scp_privkey_free(key);
    return rc;
}

const char* scp_privkey_algorithm(const ScpPrivKey* key) { return key->isDss ? "ssh-dss" : "ssh-rsa"; }

int scp_privkey_public_blob(const ScpPrivKey* key, ScpBuf* out)
{
    int rc = scp_buf_put_cstring(out, scp_privkey_algorithm(key));
    if (!key->isDss) {
        if (!rc) rc = scp_put_key_bn(out, key->pkey, OSSL_PKEY_PARAM_RSA_E);
        if (!rc) rc = scp_put_key_bn(out, key->pkey, OSSL_PKEY_PARAM_RSA_N);
    } else {
        if (!rc) rc = scp_put_key_bn(out, key->pkey, OSSL_PKEY_PARAM_FFC_P);
        if (!rc) rc = scp_put_key_bn(out, key->pkey, OSSL_PKEY_PARAM_FFC_Q);
        if (!rc) rc = scp_put_key_bn(out, key->pkey, OSSL_PKEY_PARAM_FFC_G);
        if (!rc) rc = scp_put_key_bn(out, key->pkey, OSSL_PKEY_PARAM_PUB_KEY);
    }
    return rc;
}

int scp_privkey_sign(const ScpPrivKey* key, const std::uint8_t* data, std::size_t len, ScpBuf* out)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t sigLen = 0;
    int ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key->pkey) == 1 &&
             EVP_DigestSign(ctx, nullptr, &sigLen, data, len) == 1;
    auto* sig = ok ? static_cast<std::uint8_t*>(scp_alloc(sigLen)) : nullptr;
    ok = ok && sig && EVP_DigestSign(ctx, sig, &sigLen, data, len) == 1;
    EVP_MD_CTX_free(ctx);
    int rc = ok ? 0 : 17;
    if (!rc) rc = scp_buf_put_cstring(out, scp_privkey_algorithm(key));
    if (!rc && !key->isDss) {
        // RSA signatures come out at the full length of the modulus.
        rc = scp_buf_put_string(out, sig, sigLen);
    } else if (!rc) {
        const std::uint8_t* p = sig;
        DSA_SIG* dsaSig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(sigLen));
        const BIGNUM *rn = nullptr, *sn = nullptr;
        std::uint8_t raw[40] = {};
        if (dsaSig) DSA_SIG_get0(dsaSig, &rn, &sn);
        if (!dsaSig || BN_bn2binpad(rn, raw, 20) != 20 || BN_bn2binpad(sn, raw + 20, 20) != 20) rc = 17;
        DSA_SIG_free(dsaSig);
        if (!rc) rc = scp_buf_put_string(out, raw, 40);
    }
    scp_free(sig);
    return rc;
}

void scp_privkey_free(ScpPrivKey* key)
{
    EVP_PKEY_free(key->pkey);
    *key = ScpPrivKey{};
}

int scp_zlib_start(ScpZlib* z, bool compress)
{
    scp_zlib_end(z);
    z->stream = static_cast<z_stream*>(scp_alloc(sizeof(z_stream)));
    if (!z->stream) return 18;
    z->stream->zalloc = scp_zalloc;
    z->stream->zfree = scp_zfree;
    z->compress = compress;
    z->totalIn = 0;
    z->stored = false;
    const int zr = compress ? deflateInit(z->stream, Z_DEFAULT_COMPRESSION) : inflateInit(z->stream);
    if (zr != Z_OK) {
        scp_free(z->stream);
        z->stream = nullptr;
        return zr == Z_MEM_ERROR ? 18 : 17;
    }
    return 0;
}

int scp_zlib_run(ScpZlib* z, const std::uint8_t* data, std::size_t len, ScpBuf* out, std::size_t max)
{
    z_stream* s = z->stream;
    s->next_in = const_cast<Bytef*>(data);
    s->avail_in = static_cast<uInt>(len);
    for (;;) {
        if (const int rc = scp_buf_reserve(out, 4096)) return rc;
        s->next_out = out->data + out->len;
        s->avail_out = static_cast<uInt>(out->cap - out->len);
        const uInt before = s->avail_out;
        const int zr = z->compress ? deflate(s, Z_PARTIAL_FLUSH) : inflate(s, Z_SYNC_FLUSH);
        out->len += before - s->avail_out;
        if (!z->compress && out->len > max) return 16;
        if (zr == Z_BUF_ERROR) break;  // no progress possible: all input used
        if (zr != Z_OK) return z->compress ? 17 : 16;
        if (s->avail_in == 0 && s->avail_out != 0) break;
    }
    if (s->avail_in != 0) return z->compress ? 17 : 16;
    z->totalIn += len;
    return 0;
}

int scp_zlib_stop_compressing(ScpZlib* z, ScpBuf* out)
{
    if (!z->stream || !z->compress || z->stored) return 0;
    if (const int rc = scp_buf_reserve(out, 64)) return rc;
    z_stream* s = z->stream;
    s->next_in = nullptr;
    s->avail_in = 0;
    s->next_out = out->data + out->len;
    s->avail_out = static_cast<uInt>(out->cap - out->len);
    const uInt before = s->avail_out;
    const int zr = deflateParams(s, Z_NO_COMPRESSION, Z_DEFAULT_STRATEGY);
    out->len += before - s->avail_out;
    z->stored = true;
    return zr == Z_OK || zr == Z_BUF_ERROR ? 0 : 17;
}

void scp_zlib_end(ScpZlib* z)
{
    if (z->stream) {
        if (z->compress) deflateEnd(z->stream);
        else inflateEnd(z->stream);
        scp_free(z->stream);
    }
    *z = ScpZlib{};
}
