#include "sshcore/private_key.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sshcore/bcrypt_kdf.h"
#include "sshcore/digest.h"
#include "sshcore/reader.h"

namespace sshcore {
namespace {

using Bytes = std::vector<std::uint8_t>;
using BnPtr = std::unique_ptr<BIGNUM, FreeWith<BN_clear_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

// Bytes that are wiped when they go.
struct SSecret {
    Bytes bytes;
    SSecret() = default;
    explicit SSecret(std::size_t n) : bytes(n) {}
    SSecret(const SSecret &) = delete;
    SSecret &operator=(const SSecret &) = delete;
    ~SSecret() { Cleanse(bytes.data(), bytes.size()); }
};

// An SSH mpint of a non-negative number.
void PutMpint(Bytes &out, const BIGNUM *n)
{
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    AppendMpint(out, bytes);
}

SKeyFileResult Fail(EKeyFileError code, const std::string &name, const std::string &why)
{
    ERR_clear_error();
    return {code, name + ": " + why};
}

const char *CurveOfName(std::string_view sshCurve)
{
    if (sshCurve == "nistp256") return "prime256v1";
    if (sshCurve == "nistp384") return "secp384r1";
    if (sshCurve == "nistp521") return "secp521r1";
    return nullptr;
}

std::string SshCurveOf(const EVP_PKEY *key)
{
    char group[64] = {};
    std::size_t len = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len)) return {};
    const std::string_view name(group, len);
    if (name == "prime256v1" || name == "P-256") return "nistp256";
    if (name == "secp384r1" || name == "P-384") return "nistp384";
    if (name == "secp521r1" || name == "P-521") return "nistp521";
    return {};
}

// The SSH name of a key OpenSSL read, or empty for a type this client does not use.
std::string TypeOf(const EVP_PKEY *key)
{
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_ED25519:
        return "ssh-ed25519";
    case EVP_PKEY_RSA:
        return "ssh-rsa";
    case EVP_PKEY_DSA:
        return "ssh-dss";
    case EVP_PKEY_EC: {
        const std::string curve = SshCurveOf(key);
        return curve.empty() ? std::string() : "ecdsa-sha2-" + curve;
    }
    default:
        return {};
    }
}

BnPtr ToBn(std::span<const std::uint8_t> bytes)
{
    return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

bool Accepts(const SKeyFileOptions &options, const std::string &type)
{
    if (options.types.empty()) return type != "ssh-dss";
    return std::find(options.types.begin(), options.types.end(), type) != options.types.end();
}

PkeyPtr FromParams(const char *algorithm, OSSL_PARAM_BLD *builder)
{
    ParamPtr params(OSSL_PARAM_BLD_to_param(builder));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) <= 0)
        return nullptr;
    return PkeyPtr(key);
}

// One private key of the decrypted section; the reader stands after it.
PkeyPtr ReadOpensshKey(CSshReader &r, std::string &type)
{
    type = std::string(AsText(r.GetString()));
    if (type == "ssh-ed25519") {
        const auto pub = r.GetString();
        const auto both = r.GetString(); // the seed, then the public key again
        if (r.Failed() || pub.size() != 32 || both.size() != 64 || std::memcmp(both.data() + 32, pub.data(), 32) != 0)
            return nullptr;
        return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, both.data(), 32));
    }
    if (type.starts_with("ecdsa-sha2-")) {
        const std::string_view curve = AsText(r.GetString());
        const auto point = r.GetString();
        const auto scalar = r.GetString();
        const char *group = CurveOfName(curve);
        if (r.Failed() || group == nullptr || type != "ecdsa-sha2-" + std::string(curve)) return nullptr;
        ParamBldPtr b(OSSL_PARAM_BLD_new());
        BnPtr priv = ToBn(scalar);
        if (!b || !priv || !OSSL_PARAM_BLD_push_utf8_string(b.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
            !OSSL_PARAM_BLD_push_octet_string(b.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()))
            return nullptr;
        return FromParams("EC", b.get());
    }
    if (type == "ssh-rsa") {
        BnPtr n = ToBn(r.GetString()), e = ToBn(r.GetString()), d = ToBn(r.GetString()), iqmp = ToBn(r.GetString()),
              p = ToBn(r.GetString()), q = ToBn(r.GetString());
        if (r.Failed() || !n || !e || !d || !iqmp || !p || !q || BN_is_zero(p.get()) || BN_is_zero(q.get()))
            return nullptr;
        BnCtxPtr ctx(BN_CTX_new());
        BnPtr p1(BN_dup(p.get())), q1(BN_dup(q.get())), dp(BN_new()), dq(BN_new());
        if (!ctx || !p1 || !q1 || !dp || !dq || !BN_sub_word(p1.get(), 1) || !BN_sub_word(q1.get(), 1) ||
            BN_is_zero(p1.get()) || BN_is_zero(q1.get()) || !BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) ||
            !BN_mod(dq.get(), d.get(), q1.get(), ctx.get()))
            return nullptr;
        ParamBldPtr b(OSSL_PARAM_BLD_new());
        if (!b || !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()))
            return nullptr;
        return FromParams("RSA", b.get());
    }
    if (type == "ssh-dss") {
        BnPtr p = ToBn(r.GetString()), q = ToBn(r.GetString()), g = ToBn(r.GetString()), y = ToBn(r.GetString()),
              x = ToBn(r.GetString());
        ParamBldPtr b(OSSL_PARAM_BLD_new());
        if (r.Failed() || !p || !q || !g || !y || !x || !b || !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_FFC_Q, q.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_PRIV_KEY, x.get()))
            return nullptr;
        return FromParams("DSA", b.get());
    }
    return nullptr;
}

// Decrypts the private section in place. False: the cipher's tag does not
// match (a wrong passphrase for GCM).
bool Decrypt(std::string_view cipher, const std::uint8_t *keyIv, Bytes &section, std::span<const std::uint8_t> tag)
{
    const bool gcm = cipher == "aes256-gcm@openssh.com";
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    if (!ctx) return false;
    if (gcm) {
        if (tag.size() != 16 || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, keyIv, keyIv + 32) != 1)
            return false;
    } else if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, keyIv, keyIv + 32) != 1) {
        return false;
    }
    if (EVP_DecryptUpdate(ctx.get(), section.data(), &n, section.data(), static_cast<int>(section.size())) != 1)
        return false;
    if (gcm && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t *>(tag.data())) != 1)
        return false;
    return EVP_DecryptFinal_ex(ctx.get(), section.data() + n, &n) == 1;
}

SKeyFileResult ParseOpenssh(std::string_view text, std::string_view passphrase, const std::string &name,
                            CPrivateKey &key, const SKeyFileOptions &options)
{
    const std::size_t begin = text.find(kOpensshBegin) + kOpensshBegin.size();
    const std::size_t end = text.find(kOpensshEnd, begin);
    if (end == std::string_view::npos) return Fail(KF_DAMAGED, name, "the key is cut short");
    std::string base64;
    for (char c : text.substr(begin, end - begin))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64 += c;
    SSecret blob(base64.size() / 4 * 3 + 3);
    const int decoded = base64.size() % 4 == 0
                            ? EVP_DecodeBlock(blob.bytes.data(), reinterpret_cast<const unsigned char *>(base64.data()),
                                              static_cast<int>(base64.size()))
                            : -1;
    if (decoded < 0) return Fail(KF_DAMAGED, name, "the key's text is damaged");
    std::size_t size = static_cast<std::size_t>(decoded);
    if (base64.ends_with("=="))
        size -= 2;
    else if (base64.ends_with("="))
        size -= 1;
    const std::span<const std::uint8_t> all(blob.bytes.data(), size);
    if (all.size() < kMagic.size() || std::memcmp(all.data(), kMagic.data(), kMagic.size()) != 0)
        return Fail(KF_DAMAGED, name, "not an OpenSSH key");
    CSshReader r(all, kMagic.size());
    const std::string cipher(AsText(r.GetString()));
    const std::string kdf(AsText(r.GetString()));
    const auto kdfOptions = r.GetString();
    const std::uint32_t count = r.GetUint32();
    const auto outerPublic = r.GetString();
    const auto sealed = r.GetString();
    if (r.Failed()) return Fail(KF_DAMAGED, name, "the key is cut short");
    if (count != 1) return Fail(KF_UNSUPPORTED, name, "a file of several keys");
    const bool gcm = cipher == "aes256-gcm@openssh.com";
    const std::span<const std::uint8_t> tag = gcm ? all.subspan(r.Position()) : std::span<const std::uint8_t>();
    if (gcm && tag.size() != 16) return Fail(KF_DAMAGED, name, "the key is cut short");
    SSecret section;
    section.bytes.assign(sealed.begin(), sealed.end());
    if (cipher == "none") {
        if (kdf != "none") return Fail(KF_DAMAGED, name, "inconsistent protection");
    } else if (cipher == "aes256-ctr" || gcm) {
        if (!options.opensshProtected) return Fail(KF_UNSUPPORTED, name, "a protected key in OpenSSH's format");
        if (kdf != "bcrypt") return Fail(KF_UNSUPPORTED, name, "an unknown key derivation: " + kdf);
        if (passphrase.empty()) return Fail(KF_NEEDS_PASSPHRASE, name, "the key is protected by a passphrase");
        CSshReader o(kdfOptions);
        const auto salt = o.GetString();
        const std::uint32_t rounds = o.GetUint32();
        if (o.Failed() || section.bytes.size() % 16 != 0) return Fail(KF_DAMAGED, name, "the key is damaged");
        SSecret keyIv(gcm ? 44 : 48);
        const std::span<const std::uint8_t> pass(reinterpret_cast<const std::uint8_t *>(passphrase.data()),
                                                 passphrase.size());
        if (!BcryptKdf(pass, salt, rounds, keyIv.bytes))
            return Fail(KF_UNSUPPORTED, name,
                        "its passphrase derivation asks for " + std::to_string(rounds) + " bcrypt rounds; 1 to " +
                            std::to_string(BcryptRoundsCeiling()) + " are taken");
        if (!Decrypt(cipher, keyIv.bytes.data(), section.bytes, tag))
            return Fail(KF_WRONG_PASSPHRASE, name, "the passphrase is wrong");
    } else {
        return Fail(KF_UNSUPPORTED, name, "an unknown cipher: " + cipher);
    }
    CSshReader s(section.bytes);
    const std::uint32_t check1 = s.GetUint32();
    const std::uint32_t check2 = s.GetUint32();
    if (s.Failed()) return Fail(KF_DAMAGED, name, "the key is cut short");
    if (check1 != check2)
        return cipher == "none" ? Fail(KF_DAMAGED, name, "the key is damaged")
                                : Fail(KF_WRONG_PASSPHRASE, name, "the passphrase is wrong");
    std::string type;
    PkeyPtr pkey = ReadOpensshKey(s, type);
    if (s.Failed()) return Fail(KF_DAMAGED, name, "the key is cut short");
    if (pkey && !Accepts(options, type)) return Fail(KF_UNSUPPORTED, name, "a key type this client does not use");
    if (!pkey)
        return Fail(type.starts_with("ssh-") || type.starts_with("ecdsa-") ? KF_DAMAGED : KF_UNSUPPORTED, name,
                    "a key of type " + type + " that cannot be used");
    CPrivateKey loaded;
    loaded.Set(std::move(pkey), type);
    // Without a passphrase nothing else guards the private half.
    const Bytes derived = loaded.PublicBlob();
    if (derived.size() != outerPublic.size() || !std::equal(derived.begin(), derived.end(), outerPublic.begin()))
        return Fail(KF_DAMAGED, name, "the private key does not match its public key");
    key = std::move(loaded);
    return {};
}

int PassphraseCallback(char *buffer, int size, int, void *data)
{
    const auto *passphrase = static_cast<const std::string_view *>(data);
    if (passphrase->size() > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, passphrase->data(), passphrase->size());
    return static_cast<int>(passphrase->size());
}

template <class T, void (*Free)(T *)>
using Asn1Ptr = std::unique_ptr<T, FreeWith<Free>>;

// An ASN.1 INTEGER as a count; counts past 2^63 read as the largest.
std::uint64_t CountOf(const ASN1_INTEGER *value)
{
    std::uint64_t count = 0;
    if (!value || ASN1_INTEGER_get_uint64(&count, value) != 1) return UINT64_MAX;
    return count;
}

// Why the passphrase derivation of a PKCS #8 file ("BEGIN ENCRYPTED PRIVATE
// KEY") asks for more work than kMaxPbkdf2Iterations or the scrypt caps
// allow, in words; empty when it stays within them or the file is none
// (whose reading then reports it). Read before any derivation starts.
std::string Pkcs8DerivationProblem(std::span<const std::uint8_t> text)
{
    const std::string_view view(reinterpret_cast<const char *>(text.data()), text.size());
    if (view.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") == std::string_view::npos) return {};
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return {};
    const Asn1Ptr<X509_SIG, X509_SIG_free> sig(PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!sig) return {};
    const X509_ALGOR *algorithm = nullptr;
    const ASN1_OCTET_STRING *sealed = nullptr;
    X509_SIG_get0(sig.get(), &algorithm, &sealed);
    if (!algorithm || !algorithm->parameter) return "the key's protection settings are damaged";
    auto tooMany = [](std::uint64_t count) {
        return "its passphrase derivation asks for " + std::to_string(count) + " iterations; at most " +
               std::to_string(kMaxPbkdf2Iterations) + " are taken";
    };
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        // The older schemes: a salt and an iteration count.
        const Asn1Ptr<PBEPARAM, PBEPARAM_free> pbe(static_cast<PBEPARAM *>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
        if (!pbe) return "the key's protection settings are damaged";
        const std::uint64_t iterations = CountOf(pbe->iter);
        return iterations > kMaxPbkdf2Iterations ? tooMany(iterations) : std::string();
    }
    const Asn1Ptr<PBE2PARAM, PBE2PARAM_free> pbes2(static_cast<PBE2PARAM *>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    if (!pbes2 || !pbes2->keyfunc || !pbes2->keyfunc->parameter) return "the key's protection settings are damaged";
    const int kdf = OBJ_obj2nid(pbes2->keyfunc->algorithm);
    if (kdf == NID_id_pbkdf2) {
        const Asn1Ptr<PBKDF2PARAM, PBKDF2PARAM_free> params(static_cast<PBKDF2PARAM *>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
        if (!params) return "the key's protection settings are damaged";
        const std::uint64_t iterations = CountOf(params->iter);
        return iterations > kMaxPbkdf2Iterations ? tooMany(iterations) : std::string();
    }
    if (kdf == NID_id_scrypt) {
        const Asn1Ptr<SCRYPT_PARAMS, SCRYPT_PARAMS_free> params(static_cast<SCRYPT_PARAMS *>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbes2->keyfunc->parameter)));
        if (!params) return "the key's protection settings are damaged";
        const std::uint64_t n = CountOf(params->costParameter);
        const std::uint64_t r = CountOf(params->blockSize);
        const std::uint64_t p = CountOf(params->parallelizationParameter);
        if (n > kMaxScryptCost || r == 0 || p == 0 || r > kMaxScryptBlocksTimesLanes ||
            p > kMaxScryptBlocksTimesLanes / r)
            return "its scrypt passphrase derivation asks for N=" + std::to_string(n) + ", r=" + std::to_string(r) +
                   ", p=" + std::to_string(p) + "; at most N=" + std::to_string(kMaxScryptCost) + " and r*p=" +
                   std::to_string(kMaxScryptBlocksTimesLanes) + " are taken";
        return {};
    }
    return "an unknown key derivation";
}

SKeyFileResult ParsePem(std::span<const std::uint8_t> text, std::string_view passphrase, const std::string &name,
                        CPrivateKey &key, const SKeyFileOptions &options)
{
    const std::string_view view(reinterpret_cast<const char *>(text.data()), text.size());
    const bool encrypted = view.find("ENCRYPTED") != std::string_view::npos;
    if (const std::string problem = Pkcs8DerivationProblem(text); !problem.empty())
        return Fail(KF_UNSUPPORTED, name, problem);
    if (encrypted && passphrase.empty()) return Fail(KF_NEEDS_PASSPHRASE, name, "the key is protected by a passphrase");
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return Fail(KF_DAMAGED, name, "out of memory");
    std::string_view given = passphrase;
    PkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassphraseCallback, &given));
    if (!pkey)
        return encrypted ? Fail(KF_WRONG_PASSPHRASE, name, "the passphrase is wrong, or the key is damaged")
                         : Fail(KF_DAMAGED, name, "not a private key that can be read");
    std::string type = TypeOf(pkey.get());
    if (type.empty() || !Accepts(options, type)) return Fail(KF_UNSUPPORTED, name, "a key type this client does not use");
    key.Set(std::move(pkey), std::move(type));
    ERR_clear_error();
    return {};
}

} // namespace

std::vector<std::uint8_t> CPrivateKey::PublicBlob() const
{
    Bytes out;
    if (!m_pKey) return out;
    AppendString(out, m_strType);
    if (m_strType == "ssh-ed25519") {
        std::uint8_t pub[32];
        std::size_t len = sizeof pub;
        if (EVP_PKEY_get_raw_public_key(m_pKey.get(), pub, &len) != 1 || len != 32) return {};
        AppendString(out, ByteView(pub, len));
    } else if (m_strType == "ssh-rsa") {
        BIGNUM *e = nullptr;
        BIGNUM *n = nullptr;
        EVP_PKEY_get_bn_param(m_pKey.get(), OSSL_PKEY_PARAM_RSA_E, &e);
        EVP_PKEY_get_bn_param(m_pKey.get(), OSSL_PKEY_PARAM_RSA_N, &n);
        const BnPtr eOwned(e), nOwned(n);
        if (!e || !n) return {};
        PutMpint(out, e);
        PutMpint(out, n);
    } else if (m_strType == "ssh-dss") {
        for (const char *param : {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY}) {
            BIGNUM *v = nullptr;
            EVP_PKEY_get_bn_param(m_pKey.get(), param, &v);
            const BnPtr owned(v);
            if (!v) return {};
            PutMpint(out, v);
        }
    } else {
        AppendString(out, std::string_view(m_strType).substr(std::string_view("ecdsa-sha2-").size()));
        std::uint8_t point[160];
        std::size_t len = 0;
        if (EVP_PKEY_get_octet_string_param(m_pKey.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) != 1)
            return {};
        AppendString(out, ByteView(point, len));
    }
    return out;
}

SKeyFileResult ParsePrivateKey(std::span<const std::uint8_t> text, std::string_view passphrase, const std::string &name,
                               CPrivateKey &key, const SKeyFileOptions &options)
{
    const std::string_view view(reinterpret_cast<const char *>(text.data()), text.size());
    if (view.find(kOpensshBegin) != std::string_view::npos) return ParseOpenssh(view, passphrase, name, key, options);
    if (view.find("-----BEGIN ") != std::string_view::npos) return ParsePem(text, passphrase, name, key, options);
    return Fail(KF_DAMAGED, name, "not a private key file");
}

SKeyFileResult LoadPrivateKeyFile(const std::string &path, std::string_view passphrase, CPrivateKey &key,
                                  const SKeyFileOptions &options)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) return Fail(KF_UNREADABLE, path, "no such key file");
    const fs::perms open = fs::perms::group_all | fs::perms::others_all;
    if ((status.permissions() & open) != fs::perms::none)
        return Fail(KF_TOO_OPEN, path, "the key file may be read by others: allow only its owner (chmod 600)");
    std::ifstream in(path, std::ios::binary);
    SSecret text(kMaxKeyFileBytes + 1);
    in.read(reinterpret_cast<char *>(text.bytes.data()), static_cast<std::streamsize>(text.bytes.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (!in.eof() && !in) return Fail(KF_UNREADABLE, path, "the key file cannot be read");
    if (got > kMaxKeyFileBytes) return Fail(KF_UNREADABLE, path, "too large for a key file");
    return ParsePrivateKey({text.bytes.data(), got}, passphrase, path, key, options);
}

} // namespace sshcore

namespace sshcore {

std::vector<std::string> KeyFileList(std::string_view files)
{
    std::vector<std::string> paths;
    while (!files.empty()) {
        const std::size_t end = std::min(files.find('\n'), files.size());
        if (end > 0) paths.emplace_back(files.substr(0, end));
        files.remove_prefix(std::min(end + 1, files.size()));
    }
    return paths;
}

}  // namespace sshcore
