#include "scp/scp_crypto.h"

#include <cstdio>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <zlib.h>

namespace {
const ScpCipherInfo kCiphers[] = {
    {"aes256-cbc", "AES-256-CBC", SCP_CIPHER_AES, 32, 16, 256},
    {"rijndael256-cbc", "AES-256-CBC", SCP_CIPHER_AES, 32, 16, 256},
    {"rijndael-cbc@lysator.liu.se", "AES-256-CBC", SCP_CIPHER_AES, 32, 16, 256},
    {"aes192-cbc", "AES-192-CBC", SCP_CIPHER_AES, 24, 16, 192},
    {"rijndael192-cbc", "AES-192-CBC", SCP_CIPHER_AES, 24, 16, 192},
    {"aes128-cbc", "AES-128-CBC", SCP_CIPHER_AES, 16, 16, 128},
    {"rijndael128-cbc", "AES-128-CBC", SCP_CIPHER_AES, 16, 16, 128},
    {"blowfish-cbc", "BF-CBC", SCP_CIPHER_BLOWFISH, 16, 8, 128},
    {"3des-cbc", "DES-EDE3-CBC", SCP_CIPHER_3DES, 24, 8, 168},
    {"des-cbc", "DES-CBC", SCP_CIPHER_DES, 8, 8, 56},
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

int scp_cipher_start(ScpCipher* cipher, const ScpCipherInfo* info, const std::uint8_t* key, const std::uint8_t* iv,
                     bool encrypt)
{
    scp_cipher_end(cipher);
    if (info->family == SCP_CIPHER_BLOWFISH || info->family == SCP_CIPHER_DES) scp_crypto_legacy_available();
    EVP_CIPHER* evp = EVP_CIPHER_fetch(nullptr, info->evpName, nullptr);
    if (!evp) return 17;
    cipher->ctx = EVP_CIPHER_CTX_new();
    int ok = cipher->ctx != nullptr;
    // Blowfish takes a variable key length: set it before the key.
    ok = ok && EVP_CipherInit_ex(cipher->ctx, evp, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1;
    ok = ok && EVP_CIPHER_CTX_set_key_length(cipher->ctx, info->keyBytes) == 1;
    ok = ok && EVP_CipherInit_ex(cipher->ctx, nullptr, nullptr, key, iv, encrypt ? 1 : 0) == 1;
    ok = ok && EVP_CIPHER_CTX_set_padding(cipher->ctx, 0) == 1;
    EVP_CIPHER_free(evp);
    if (!ok) {
        scp_cipher_end(cipher);
        return 17;
    }
    cipher->info = info;
    return 0;
}

int scp_cipher_run(ScpCipher* cipher, std::uint8_t* data, std::size_t len)
{
    if (!cipher->ctx || len == 0) return 0;
    if (len % static_cast<std::size_t>(cipher->info->blockSize) != 0 || len > 0x7fffffff) return 16;
    int outLen = 0;
    if (EVP_CipherUpdate(cipher->ctx, data, &outLen, data, static_cast<int>(len)) != 1) return 17;
    return outLen == static_cast<int>(len) ? 0 : 17;
}

void scp_cipher_end(ScpCipher* cipher)
{
    EVP_CIPHER_CTX_free(cipher->ctx);
    cipher->ctx = nullptr;
    cipher->info = nullptr;
}

int scp_mac_start(ScpMac* mac, int kind, const std::uint8_t* key, std::size_t keyLen)
{
    scp_mac_end(mac);
    mac->kind = kind;
    mac->len = 0;
    if (kind == SCP_MAC_NONE) return 0;
    EVP_MAC* evp = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!evp) return 17;
    mac->ctx = EVP_MAC_CTX_new(evp);
    EVP_MAC_free(evp);
    if (!mac->ctx) return 18;
    char digest[8];
    std::snprintf(digest, sizeof digest, "%s", kind == SCP_MAC_SHA1 ? "SHA1" : "MD5");
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(mac->ctx, key, keyLen, params) != 1) {
        scp_mac_end(mac);
        return 17;
    }
    mac->len = kind == SCP_MAC_SHA1 ? 20 : 16;
    mac->kind = kind;
    return 0;
}

int scp_mac_compute(ScpMac* mac, std::uint32_t seq, const std::uint8_t* data, std::size_t len, std::uint8_t* out)
{
    if (!mac->ctx) return 0;
    std::uint8_t seqBytes[4];
    scp_store_u32(seqBytes, seq);
    std::size_t outLen = 0;
    // Re-initialising without a key keeps the key and resets the state.
    if (EVP_MAC_init(mac->ctx, nullptr, 0, nullptr) != 1 || EVP_MAC_update(mac->ctx, seqBytes, 4) != 1 ||
        EVP_MAC_update(mac->ctx, data, len) != 1 || EVP_MAC_final(mac->ctx, out, &outLen, 64) != 1)
        return 17;
    return outLen == mac->len ? 0 : 17;
}

void scp_mac_end(ScpMac* mac)
{
    EVP_MAC_CTX_free(mac->ctx);
    mac->ctx = nullptr;
    mac->len = 0;
    mac->kind = SCP_MAC_NONE;
}

int scp_sha1(const ScpPiece* pieces, std::size_t count, std::uint8_t out[20])
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1;
    for (std::size_t i = 0; ok && i < count; ++i) ok = EVP_DigestUpdate(ctx, pieces[i].data, pieces[i].len) == 1;
    unsigned int outLen = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, out, &outLen) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? 0 : 17;
}

int scp_md5(const void* data, std::size_t len, std::uint8_t out[16])
{
    unsigned int outLen = 0;
    return EVP_Digest(data, len, out, &outLen, EVP_md5(), nullptr) == 1 ? 0 : 17;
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

int scp_hostkey_parse(const std::uint8_t* blob, std::size_t len, ScpHostKey* key)
{
    *key = ScpHostKey{};
    ScpReader r = scp_reader(blob, len);
    const std::uint8_t* type = nullptr;
    std::size_t typeLen = 0;
    if (!scp_get_string(&r, &type, &typeLen, 64)) return 24;
    BIGNUM* nums[4] = {};
    int count = 0;
    if (typeLen == 7 && std::memcmp(type, "ssh-rsa", 7) == 0) count = 2;  // e, n
    else if (typeLen == 7 && std::memcmp(type, "ssh-dss", 7) == 0) count = 4;  // p, q, g, y
    else return 24;
    int rc = 0;
    for (int i = 0; i < count && !rc; ++i)
        if (!scp_get_mpint(&r, &nums[i])) rc = 24;
    OSSL_PARAM_BLD* bld = rc ? nullptr : OSSL_PARAM_BLD_new();
    if (!rc && !bld) rc = 18;
    if (!rc) {
        key->isDss = count == 4;
        if (!key->isDss) {
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, nums[1]);
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, nums[0]);
            key->pkey = scp_pkey_from_params("RSA", bld, EVP_PKEY_PUBLIC_KEY);
            key->bits = BN_num_bits(nums[1]);
        } else {
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, nums[0]);
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_Q, nums[1]);
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, nums[2]);
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, nums[3]);
            key->pkey = scp_pkey_from_params("DSA", bld, EVP_PKEY_PUBLIC_KEY);
            key->bits = BN_num_bits(nums[0]);
        }
        if (!key->pkey) rc = 24;
    }
    OSSL_PARAM_BLD_free(bld);
    // Text form for the store.
    if (!rc) {
        ScpBuf text{};
        for (int i = 0; i < count && !rc; ++i) {
            char* hex = scp_bn_hex(nums[i]);
            if (!hex) {
                rc = 18;
                break;
            }
            rc = scp_buf_put(&text, i ? ",0x" : "0x", i ? 3 : 2);
            if (!rc) rc = scp_buf_put(&text, hex, std::strlen(hex));
            scp_free(hex);
        }
        if (!rc) rc = scp_buf_put_byte(&text, 0);
        if (rc) scp_buf_free(&text);
        else key->text = reinterpret_cast<char*>(text.data);
    }
    if (!rc) {
        std::uint8_t digest[16];
        rc = scp_md5(blob, len, digest);
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "%s %d ", key->isDss ? "ssh-dss" : "ssh-rsa", key->bits);
        const std::size_t prefixLen = std::strlen(prefix);
        key->fingerprint = static_cast<char*>(scp_alloc(prefixLen + 48 + 1));
        if (!key->fingerprint) rc = 18;
        if (!rc) {
            std::memcpy(key->fingerprint, prefix, prefixLen);
            char* p = key->fingerprint + prefixLen;
            for (int i = 0; i < 16; ++i) {
                std::snprintf(p, 4, i ? ":%02x" : "%02x", digest[i]);
                p += i ? 3 : 2;
            }
        }
    }
    for (auto* n : nums) BN_free(n);
    if (rc) scp_hostkey_free(key);
    return rc;
}

int scp_hostkey_verify(const ScpHostKey* key, const std::uint8_t* sig, std::size_t sigLen, const std::uint8_t* data,
                       std::size_t dataLen)
{
    ScpReader r = scp_reader(sig, sigLen);
    const std::uint8_t* type = nullptr;
    const std::uint8_t* raw = nullptr;
    std::size_t typeLen = 0, rawLen = 0;
    if (!scp_get_string(&r, &type, &typeLen, 64) || !scp_get_string(&r, &raw, &rawLen, 2048)) return 24;
    const char* expected = key->isDss ? "ssh-dss" : "ssh-rsa";
    if (typeLen != 7 || std::memcmp(type, expected, 7) != 0) return 24;

    std::uint8_t padded[1024];
    const std::uint8_t* sigBytes = raw;
    std::size_t sigBytesLen = rawLen;
    std::uint8_t* der = nullptr;
    int derLen = 0;
    if (!key->isDss) {
        // Some servers drop leading zero bytes of the signature.
        const std::size_t modLen = static_cast<std::size_t>(EVP_PKEY_get_size(key->pkey));
        if (rawLen > modLen || modLen > sizeof padded) return 24;
        std::memset(padded, 0, modLen - rawLen);
        std::memcpy(padded + (modLen - rawLen), raw, rawLen);
        sigBytes = padded;
        sigBytesLen = modLen;
    } else {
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
        derLen = i2d_DSA_SIG(dsaSig, &der);
        DSA_SIG_free(dsaSig);
        if (derLen <= 0) return 18;
        sigBytes = der;
        sigBytesLen = static_cast<std::size_t>(derLen);
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key->pkey) == 1;
    ok = ok && EVP_DigestVerify(ctx, sigBytes, sigBytesLen, data, dataLen) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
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
