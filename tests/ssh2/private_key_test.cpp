// Private key files made by ssh-keygen in every format it writes: the public
// key we derive equals the one `ssh-keygen -y` prints; and the files a user
// gets wrong give an error that names the file.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "sshcore/digest.h"
#include "sshcore/hostkey.h"
#include "sshcore/key_sign.h"
#include "sshcore/private_key.h"
#include "tests/support/peer_required.h"
#include "tests/ssh2/test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_helpers.h"

namespace {

using sshcore::CPrivateKey;
using sshcore::LoadPrivateKeyFile;

constexpr const char *kPass = "tr0ub4dor & 3";

bool HaveKeygen()
{
    return std::system("command -v ssh-keygen >/dev/null 2>&1") == 0;
}

// The type and base64 blob `ssh-keygen -y` prints for a key file.
std::pair<std::string, std::string> KeygenPublic(const std::string &path, const std::string &pass)
{
    std::istringstream printed(ShellOutput("ssh-keygen -y -P '" + pass + "' -f " + path));
    std::string type, blob;
    printed >> type >> blob;
    return {type, blob};
}

struct SKeyCase {
    const char *type;   // ssh-keygen -t
    const char *bits;   // ssh-keygen -b, or empty
    const char *format; // "", "PEM", "PKCS8"
    const char *cipher; // -Z for the own format, or empty
    bool protect;
};

std::string Make(const TempDir &dir, const SKeyCase &c, const std::string &name)
{
    const std::string path = dir.file(name);
    std::string command = std::string("ssh-keygen -q -C '' -a 2 -t ") + c.type + " -f " + path;
    if (*c.bits) command += std::string(" -b ") + c.bits;
    if (*c.format) command += std::string(" -m ") + c.format;
    if (*c.cipher) command += std::string(" -Z ") + c.cipher;
    command += std::string(" -N '") + (c.protect ? kPass : "") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return path;
}

class PrivateKeyFormats : public ::testing::TestWithParam<SKeyCase> {};

TEST_P(PrivateKeyFormats, PublicKeyMatchesSshKeygen)
{
    if (!HaveKeygen()) FDX_PEER_MISSING() << "ssh-keygen is not installed";
    TempDir dir;
    const SKeyCase &c = GetParam();
    const std::string path = Make(dir, c, "id");
    ASSERT_FALSE(path.empty());
    const auto [type, blob] = KeygenPublic(path, c.protect ? kPass : "");
    ASSERT_FALSE(blob.empty());
    CPrivateKey key;
    const auto result = LoadPrivateKeyFile(path, c.protect ? kPass : "", key);
    ASSERT_EQ(result.code, sshcore::KF_OK) << result.text;
    EXPECT_EQ(key.TypeName(), type);
    EXPECT_EQ(Base64(key.PublicBlob()), blob);
    if (c.protect) {
        CPrivateKey wrong;
        const auto refused = LoadPrivateKeyFile(path, "tr0ub4dor & 4", wrong);
        EXPECT_EQ(refused.code, sshcore::KF_WRONG_PASSPHRASE) << refused.text;
        EXPECT_NE(refused.text.find(path), std::string::npos);
        EXPECT_EQ(wrong.Handle(), nullptr);
        EXPECT_EQ(LoadPrivateKeyFile(path, "", wrong).code, sshcore::KF_NEEDS_PASSPHRASE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keygen, PrivateKeyFormats,
    ::testing::Values(SKeyCase{"ed25519", "", "", "", false}, SKeyCase{"ed25519", "", "", "aes256-ctr", true},
                      SKeyCase{"ed25519", "", "", "aes256-gcm@openssh.com", true},
                      SKeyCase{"ecdsa", "256", "", "", false}, SKeyCase{"ecdsa", "384", "", "aes256-ctr", true},
                      SKeyCase{"ecdsa", "521", "", "aes256-gcm@openssh.com", true},
                      SKeyCase{"ecdsa", "256", "PEM", "", false}, SKeyCase{"ecdsa", "521", "PEM", "", true},
                      SKeyCase{"ecdsa", "384", "PKCS8", "", true}, SKeyCase{"rsa", "2048", "", "", false},
                      SKeyCase{"rsa", "2048", "", "aes256-ctr", true}, SKeyCase{"rsa", "2048", "PEM", "", false},
                      SKeyCase{"rsa", "2048", "PEM", "", true}, SKeyCase{"rsa", "2048", "PKCS8", "", false},
                      SKeyCase{"rsa", "2048", "PKCS8", "", true}));

void Put(std::vector<std::uint8_t> &out, std::string_view text, bool withLength = true)
{
    if (withLength)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(text.size() >> shift));
    out.insert(out.end(), text.begin(), text.end());
}

std::string_view View(const std::vector<std::uint8_t> &bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

struct SSignCase {
    SKeyCase key;
    const char *algorithm;
};

class KeySignatures : public ::testing::TestWithParam<SSignCase> {};

// Our signature, wrapped as an ssh-keygen file signature, is what
// `ssh-keygen -Y verify` accepts for the key, and only for the signed text.
TEST_P(KeySignatures, SshKeygenVerifiesThem)
{
    if (!HaveKeygen()) FDX_PEER_MISSING() << "ssh-keygen is not installed";
    TempDir dir;
    const std::string path = Make(dir, GetParam().key, "id");
    ASSERT_FALSE(path.empty());
    CPrivateKey key;
    ASSERT_EQ(LoadPrivateKeyFile(path, GetParam().key.protect ? kPass : "", key).code, sshcore::KF_OK);
    const std::string message = "inventory of the rack, row 4";
    std::ofstream(dir.file("message")) << message;
    std::ofstream(dir.file("other")) << message << ".";
    sshcore::CDigest sha512(sshcore::EDigest::Sha512);
    sha512.Update(message.data(), message.size());
    const std::vector<std::uint8_t> hash = sha512.Final();
    std::vector<std::uint8_t> toSign;
    Put(toSign, "SSHSIG", false);
    for (std::string_view part :
         {std::string_view("file"), std::string_view(), std::string_view("sha512"), View(hash)})
        Put(toSign, part);
    const auto signature = sshcore::SignSsh(key, GetParam().algorithm, toSign);
    ASSERT_FALSE(signature.empty());
    std::vector<std::uint8_t> wrapped;
    Put(wrapped, "SSHSIG", false);
    wrapped.insert(wrapped.end(), {0, 0, 0, 1});
    const std::vector<std::uint8_t> blob = key.PublicBlob();
    for (std::string_view part : {View(blob), std::string_view("file"), std::string_view(),
                                  std::string_view("sha512"), View(signature)})
        Put(wrapped, part);
    std::string armored = "-----BEGIN SSH SIGNATURE-----\n";
    const std::string text = Base64(wrapped);
    for (std::size_t i = 0; i < text.size(); i += 70) armored += text.substr(i, 70) + "\n";
    armored += "-----END SSH SIGNATURE-----\n";
    std::ofstream(dir.file("sig")) << armored;
    std::ofstream(dir.file("allowed")) << "id@test " << key.TypeName() << " " << Base64(key.PublicBlob()) << "\n";
    const std::string verify = "ssh-keygen -Y verify -f " + dir.file("allowed") + " -I id@test -n file -s " +
                               dir.file("sig") + " >/dev/null 2>&1 <";
    EXPECT_EQ(std::system((verify + dir.file("message")).c_str()), 0) << armored;
    EXPECT_NE(std::system((verify + dir.file("other")).c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Keygen, KeySignatures,
                         ::testing::Values(SSignCase{{"ed25519", "", "", "", false}, "ssh-ed25519"},
                                           SSignCase{{"ecdsa", "256", "", "", false}, "ecdsa-sha2-nistp256"},
                                           SSignCase{{"ecdsa", "384", "PKCS8", "", true}, "ecdsa-sha2-nistp384"},
                                           SSignCase{{"ecdsa", "521", "", "aes256-ctr", true}, "ecdsa-sha2-nistp521"},
                                           SSignCase{{"rsa", "2048", "", "", false}, "rsa-sha2-512"},
                                           SSignCase{{"rsa", "2048", "PEM", "", false}, "rsa-sha2-256"}));

TEST(KeySignature, AnAlgorithmOfAnotherKeyTypeSignsNothing)
{
    if (!HaveKeygen()) FDX_PEER_MISSING() << "ssh-keygen is not installed";
    TempDir dir;
    CPrivateKey ed, rsa;
    ASSERT_EQ(LoadPrivateKeyFile(Make(dir, {"ed25519", "", "", "", false}, "ed"), "", ed).code, sshcore::KF_OK);
    ASSERT_EQ(LoadPrivateKeyFile(Make(dir, {"rsa", "2048", "", "", false}, "rsa"), "", rsa).code, sshcore::KF_OK);
    const std::vector<std::uint8_t> data{1, 2, 3};
    EXPECT_TRUE(sshcore::SignSsh(ed, "ssh-rsa", data).empty());
    EXPECT_TRUE(sshcore::SignSsh(ed, "ecdsa-sha2-nistp256", data).empty());
    EXPECT_TRUE(sshcore::SignSsh(rsa, "ssh-ed25519", data).empty());
    EXPECT_TRUE(sshcore::SignSsh(CPrivateKey(), "ssh-ed25519", data).empty());
    // ssh-rsa (SHA-1) is still given for servers that know nothing else; its
    // value is as long as the modulus.
    const auto sha1 = sshcore::SignSsh(rsa, "ssh-rsa", data);
    ASSERT_EQ(sha1.size(), 4u + 7u + 4u + 256u);
}

// What a user gets wrong: the error names the file and nothing crashes.
TEST(PrivateKeyFile, BadFilesGiveErrorsThatNameTheFile)
{
    if (!HaveKeygen()) FDX_PEER_MISSING() << "ssh-keygen is not installed";
    TempDir dir;
    const std::string plain = Make(dir, {"ed25519", "", "", "", false}, "plain");
    const std::string locked = Make(dir, {"ecdsa", "256", "", "aes256-ctr", true}, "locked");
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(locked.empty());
    const std::string text = ReadWholeFile(plain);
    auto write = [&](const std::string &name, const std::string &body) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::trunc) << body;
        ::chmod(path.c_str(), 0600);
        return path;
    };
    auto expect = [&](const std::string &path, sshcore::EKeyFileError code, const std::string &pass = "") {
        CPrivateKey key;
        const auto result = LoadPrivateKeyFile(path, pass, key);
        EXPECT_EQ(result.code, code) << path << ": " << result.text;
        EXPECT_EQ(result.text.rfind(path, 0), 0u) << result.text;
        EXPECT_EQ(key.Handle(), nullptr);
    };
    expect(dir.file("absent"), sshcore::KF_UNREADABLE);
    expect(dir.path(), sshcore::KF_UNREADABLE);
    // Cut short at several points, after the header and inside the body.
    for (std::size_t keep : {40ul, 80ul, text.size() / 2, text.size() - 40})
        expect(write("cut" + std::to_string(keep), text.substr(0, keep)), sshcore::KF_DAMAGED);
    // A changed letter inside the key's body.
    std::string flipped = text;
    flipped[text.size() / 2] = flipped[text.size() / 2] == 'A' ? 'B' : 'A';
    expect(write("flipped", flipped), sshcore::KF_DAMAGED);
    expect(write("empty", ""), sshcore::KF_DAMAGED);
    expect(write("pem-junk", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"), sshcore::KF_DAMAGED);
    // Group- or world-readable.
    ::chmod(plain.c_str(), 0640);
    expect(plain, sshcore::KF_TOO_OPEN);
    ::chmod(plain.c_str(), 0604);
    expect(plain, sshcore::KF_TOO_OPEN);
    expect(locked, sshcore::KF_WRONG_PASSPHRASE, "nope");
}

} // namespace

// DSA keys are read only for a caller that names them (the upload library),
// and such a caller may also refuse OpenSSH's passphrase-protected form.
TEST(PrivateKeyOptions, DsaOnlyWhenAskedAndProtectedOwnFormatOnlyWhenAllowed)
{
    if (!HaveKeygen()) FDX_PEER_MISSING() << "ssh-keygen is not installed";
    TempDir dir;
    const sshcore::SKeyFileOptions upload{{"ssh-rsa", "ssh-dss"}, false};
    for (const char *format : {"PEM", ""}) {
        SCOPED_TRACE(format);
        const std::string path = Make(dir, {"dsa", "", format, "", false}, std::string("dsa") + format);
        if (path.empty()) GTEST_SKIP() << "this ssh-keygen makes no DSA keys";
        CPrivateKey key;
        EXPECT_EQ(LoadPrivateKeyFile(path, "", key).code, sshcore::KF_UNSUPPORTED);
        EXPECT_EQ(key.Handle(), nullptr);
        const auto result = LoadPrivateKeyFile(path, "", key, upload);
        ASSERT_EQ(result.code, sshcore::KF_OK) << result.text;
        EXPECT_EQ(key.TypeName(), "ssh-dss");
        EXPECT_EQ(Base64(key.PublicBlob()), KeygenPublic(path, "").second);
        // The signature is checked by the host-key code, not by its maker.
        const std::vector<std::uint8_t> data{'k', 'e', 'x', 0, 1};
        const auto signature = sshcore::SignSsh(key, "ssh-dss", data);
        ASSERT_EQ(signature.size(), 4u + 7u + 4u + 40u);
        auto checker = CSshHostKey::Create("ssh-dss");
        ASSERT_TRUE(checker->SetKey(key.PublicBlob()));
        EXPECT_TRUE(checker->Verify(signature, data));
        EXPECT_FALSE(checker->Verify(signature, std::vector<std::uint8_t>{'k', 'e', 'x', 0, 2}));
        EXPECT_TRUE(sshcore::SignSsh(key, "ssh-rsa", data).empty());
    }
    CPrivateKey key;
    // The narrower set leaves out the types it does not name...
    EXPECT_EQ(LoadPrivateKeyFile(Make(dir, {"ed25519", "", "", "", false}, "ed"), "", key, upload).code,
              sshcore::KF_UNSUPPORTED);
    // ...and OpenSSH's protected form, even with the right passphrase, while
    // a protected PEM key still opens.
    const std::string own = Make(dir, {"rsa", "2048", "", "aes256-ctr", true}, "own");
    EXPECT_EQ(LoadPrivateKeyFile(own, kPass, key, upload).code, sshcore::KF_UNSUPPORTED);
    EXPECT_EQ(LoadPrivateKeyFile(own, kPass, key).code, sshcore::KF_OK);
    const std::string pem = Make(dir, {"rsa", "2048", "PEM", "", true}, "pem");
    EXPECT_EQ(LoadPrivateKeyFile(pem, kPass, key, upload).code, sshcore::KF_OK);
    EXPECT_EQ(LoadPrivateKeyFile(pem, "", key, upload).code, sshcore::KF_NEEDS_PASSPHRASE);
}
