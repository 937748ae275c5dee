// The readers of host lists: real-world shaped files give the records an
// administrator expects, and every refused line is named with its file and
// line number.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "inventory/import/ansible_inventory.h"
#include "inventory/import/host_file_import.h"
#include "inventory/import/ssh_config_import.h"
#include "inventory/import/text_lines.h"
#include "inventory/import/yaml_reader.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace hostimport;

namespace {

std::string DataDir() { return SourceDir() + "/tests/data/import"; }

const SImportedHost* Find(const SImportResult& result, const std::string& group, const std::string& name)
{
    const auto found = std::find_if(result.hosts.begin(), result.hosts.end(), [&](const SImportedHost& host) {
        return host.group == group && host.name == name;
    });
    return found == result.hosts.end() ? nullptr : &*found;
}

// The host imported under `group` and `name`; the test stops without one.
const SImportedHost& HostOf(const SImportResult& result, const std::string& group, const std::string& name)
{
    const SImportedHost* host = Find(result, group, name);
    if (host == nullptr) throw std::runtime_error("no host " + group + "/" + name);
    return *host;
}

bool Refused(const SImportResult& result, const std::string& fileEnd, int line, const std::string& part = "")
{
    return std::any_of(result.notes.begin(), result.notes.end(), [&](const SImportNote& note) {
        return note.refused && note.line == line && note.file.size() >= fileEnd.size() &&
               note.file.compare(note.file.size() - fileEnd.size(), fileEnd.size(), fileEnd) == 0 &&
               note.text.find(part) != std::string::npos;
    });
}

SImportResult ReadText(const std::string& text, EImportFormat format = EImportFormat::Guess)
{
    SImportResult result;
    ReadHostList(text, "test", format, SSshConfigContext{"/home/u", "u", {}}, result);
    return result;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

}  // namespace

TEST(SshConfigImport, IncludesWildcardsMatchAndFirstValueWins)
{
    const std::string home = DataDir() + "/home";
    CScopedEnv homeEnv("HOME", home);
    CScopedEnv userEnv("USER", "tester");
    const SImportResult result = ImportHostFile(home + "/.ssh/config", EImportFormat::Guess);
    ASSERT_EQ(result.error, "");

    std::vector<std::string> names;
    for (const SImportedHost& host : result.hosts) names.push_back(host.name);
    // Included files come in name order where the Include stands; "Host *"
    // and the wildcard block give no host.
    EXPECT_EQ(names, (std::vector<std::string>{"bastion", "office", "web1", "web2", "db1", "legacy"}));

    const SImportedHost& web1 = HostOf(result, "", "web1");
    EXPECT_EQ(web1.address, "web1.lab.example.com");
    EXPECT_EQ(web1.login, "deploy");  // the earlier block wins over "Host *"
    // Every IdentityFile in ssh's order: the host's own, then the one of "Host *".
    EXPECT_EQ(web1.identityFile, home + "/.ssh/id_deploy_web1.lab.example.com\n" + home + "/.ssh/id_ed25519");
    EXPECT_EQ(web1.port, 22);

    const SImportedHost& db1 = HostOf(result, "", "db1");
    EXPECT_EQ(db1.address, "10.0.0.21");
    EXPECT_EQ(db1.port, 2222);
    EXPECT_EQ(db1.login, "fallback");
    EXPECT_EQ(db1.identityFile, home + "/.ssh/keys/db key\n" + home + "/.ssh/id_ed25519");
    EXPECT_EQ(db1.jump, "admin@bastion.example.com:2022");

    const SImportedHost& office = HostOf(result, "", "office");
    EXPECT_EQ(office.login, "jo");
    // From a file included inside the block, resolved through the file:
    // the bastion's own HostName, User and Port.
    EXPECT_EQ(office.jump, "admin@bastion.example.com:2022");
    EXPECT_TRUE(office.sourceFile.ends_with("20-office.conf"));
    EXPECT_EQ(office.line, 3);

    const SImportedHost& bastion = HostOf(result, "", "bastion");
    EXPECT_EQ(bastion.port, 2022);
    EXPECT_EQ(bastion.identityFile, home + "/.ssh/id_ed25519");

    // The refused port falls back to the next block's value.
    const SImportedHost& legacy = HostOf(result, "", "legacy");
    EXPECT_EQ(legacy.port, 22);
    EXPECT_TRUE(Refused(result, "/.ssh/config", 16, "99999"));
    // The Match block's host condition fails before its exec would run:
    // nothing is said, and its User never applies.
    EXPECT_FALSE(std::any_of(result.notes.begin(), result.notes.end(), [](const SImportNote& n) { return n.line == 19; }));
    for (const SImportedHost& host : result.hosts) EXPECT_NE(host.login, "matched");
    // A host name with a blank is refused where it is named.
    EXPECT_TRUE(Refused(result, "20-office.conf", 1));
}

TEST(SshConfigImport, PatternsAndBounds)
{
    EXPECT_TRUE(HostPatternsMatch({"*.example.com"}, "WEB.Example.com"));
    EXPECT_TRUE(HostPatternsMatch({"web?", "db*"}, "db-1"));
    EXPECT_FALSE(HostPatternsMatch({"*", "!db*"}, "db-1"));
    EXPECT_FALSE(HostPatternsMatch({"!db*"}, "web"));  // a negation alone matches nothing
    EXPECT_FALSE(HostPatternsMatch({"web?"}, "web"));

    // Options before the first Host line apply to every host; quoted and
    // Key=Value forms; an unknown %-token is refused, not passed on.
    const SImportResult result = ReadText("User=early\nHost a\n  IdentityFile \"/k/%z\"\n  User late\n",
                                          EImportFormat::SshConfig);
    ASSERT_EQ(result.hosts.size(), 1u);
    EXPECT_EQ(result.hosts[0].login, "early");
    EXPECT_EQ(result.hosts[0].identityFile, "");
    EXPECT_TRUE(Refused(result, "test", 3, "%"));

    // Without a way to read files, Include is refused with its line; an
    // include loop stops at the depth bound.
    EXPECT_TRUE(Refused(ReadText("Host a\nInclude other\n", EImportFormat::SshConfig), "test", 2));
    SSshConfigContext looping{"/h", "u", [](const std::string& pattern, std::vector<SIncludedFile>& files, std::string&) {
                                  files.push_back({pattern, "Include again\nHost deep\n"});
                                  return true;
                              }};
    SImportResult loop;
    ReadSshConfig("Include again\n", "main", looping, loop);
    EXPECT_EQ(loop.hosts.size(), 1u);
    EXPECT_TRUE(std::any_of(loop.notes.begin(), loop.notes.end(),
                            [](const SImportNote& n) { return n.text.find("deeper") != std::string::npos; }));
}

TEST(AnsibleImport, IniGroupsChildrenVarsAndRanges)
{
    const SImportResult result = ImportHostFile(DataDir() + "/inventory.ini", EImportFormat::Guess);
    ASSERT_EQ(result.error, "");
    const SImportedHost& mail = HostOf(result, "", "mail.example.com");
    EXPECT_EQ(mail.login, "");

    for (const char* name : {"web01.example.com", "web02.example.com", "web03.example.com"}) {
        const SImportedHost& web = HostOf(result, "prod/web", name);
        EXPECT_EQ(web.login, "www");  // the host's own value beats the parent's
        EXPECT_FALSE(web.sudo.has_value());
        EXPECT_TRUE(web.identityFile.ends_with("/.ssh/prod_key"));
        EXPECT_NE(web.identityFile.front(), '~');
    }
    EXPECT_EQ(Find(result, "prod/web", "web04.example.com"), nullptr);
    const SImportedHost& canary = HostOf(result, "prod/web", "web-canary.example.com");
    EXPECT_EQ(canary.address, "192.0.2.50");
    EXPECT_EQ(canary.port, 2201);
    EXPECT_EQ(canary.sudo, std::optional<bool>(true));
    EXPECT_EQ(canary.login, "ops");

    const SImportedHost& dbx = HostOf(result, "prod/db", "db-x.example.com");
    EXPECT_EQ(dbx.port, 5309);
    EXPECT_EQ(dbx.sudo, std::optional<bool>(true));
    EXPECT_NE(Find(result, "prod/db", "db-a.example.com"), nullptr);
    EXPECT_NE(Find(result, "prod/db", "db-b.example.com"), nullptr);

    const std::string file = "inventory.ini";
    EXPECT_TRUE(Refused(result, file, 24, "ends before"));
    EXPECT_TRUE(Refused(result, file, 25, "notaport"));
    EXPECT_TRUE(Refused(result, file, 26, "quote"));
    EXPECT_EQ(result.hosts.size(), 8u);
}

TEST(AnsibleImport, YamlGroupsChildrenVarsAndRanges)
{
    const SImportResult result = ImportHostFile(DataDir() + "/inventory.yml", EImportFormat::Ansible);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.hosts.size(), 5u);
    const SImportedHost& jump = HostOf(result, "", "jump.example.com");
    EXPECT_EQ(jump.port, 2200);
    EXPECT_EQ(jump.login, "admin");
    for (const char* name : {"api1.stage.example.com", "api2.stage.example.com"}) {
        const SImportedHost& api = HostOf(result, "staging/api", name);
        EXPECT_EQ(api.sudo, std::optional<bool>(true));
        EXPECT_EQ(api.login, "admin");
    }
    const SImportedHost& old = HostOf(result, "staging/api", "api-old.stage.example.com");
    EXPECT_EQ(old.address, "192.0.2.91");
    EXPECT_EQ(old.identityFile, "/keys/it's # not a comment");
    const SImportedHost& cache = HostOf(result, "staging/cache", "cache1.stage.example.com");
    EXPECT_EQ(cache.port, 6380);
    EXPECT_EQ(cache.identityFile, "/etc/keys/cache");
    EXPECT_EQ(cache.line, 22);
}

TEST(AnsibleImport, YamlReaderRefusesWhatItDoesNotRead)
{
    struct SCase {
        const char* text;
        int line;
    };
    for (const SCase& c : std::initializer_list<SCase>{{"all:\n  hosts:\n    web1: !unsafe x\n", 3},
                                                      {"all:\n  hosts: [a,\n    b]\n", 2},
                                                      {"all:\n  hosts: {a: 1} x\n", 2},
                                                      {"all:\n  vars: {? a: 1}\n", 2},
                                                      {"all:\n  vars: &x\n", 2},
                                                      {"all:\n  vars: *x\n", 2},
                                                      {"all:\n  hosts:\n    a:\n   b:\n", 4},
                                                      {"all:\n\thosts:\n", 2},
                                                      {"all:\n  x: \"open\n", 2},
                                                      {"all: 1\n  hosts:\n", 2}}) {
        SYamlNode node;
        int line = 0;
        std::string error;
        EXPECT_FALSE(ParseYaml(c.text, node, line, error)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
    }
    // A YAML file the reader refuses imports nothing, and says where.
    const SImportResult result = ReadText("all:\n  hosts:\n    a.example.com:\n    b: &anchor\n", EImportFormat::Ansible);
    EXPECT_EQ(result.error, "test:4: anchors, aliases and tags are not read here");
    EXPECT_TRUE(result.hosts.empty());
}

TEST(AnsibleImport, RangesAreBounded)
{
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(ExpandHostRange("n[8:11]-[a:b]", names, error));
    EXPECT_EQ(names, (std::vector<std::string>{"n8-a", "n8-b", "n9-a", "n9-b", "n10-a", "n10-b", "n11-a", "n11-b"}));
    ASSERT_TRUE(ExpandHostRange("h[001:010:3]", names, error));
    EXPECT_EQ(names, (std::vector<std::string>{"h001", "h004", "h007", "h010"}));
    for (const char* bad : {"h[1:1001]", "h[1:40][1:40]", "h[1:", "h]1[", "h[1:a]", "h[1:2:0]", "h[1]", "h[999999999:0]"})
        EXPECT_FALSE(ExpandHostRange(bad, names, error)) << bad;
    ASSERT_TRUE(ExpandHostRange("h[1:1000]", names, error));
    EXPECT_EQ(names.size(), 1000u);
    // A comment after a host's values is no value.
    const SImportResult commented = ReadText("[g]\nh1 ansible_port=2 # the old one\n", EImportFormat::Ansible);
    ASSERT_EQ(commented.hosts.size(), 1u);
    EXPECT_EQ(commented.hosts[0].port, 2);
    // A group that names its ancestor as a child does not loop.
    const SImportResult loop = ReadText("[a:children]\nb\n[b:children]\na\n[b]\nhost1\n", EImportFormat::Ansible);
    EXPECT_TRUE(loop.hosts.empty());
    EXPECT_TRUE(std::any_of(loop.notes.begin(), loop.notes.end(),
                            [](const SImportNote& n) { return n.text.find("ancestor") != std::string::npos; }));
}

TEST(CsvImport, QuotingHeaderAndRefusedRecords)
{
    const SImportResult result = ImportHostFile(DataDir() + "/hosts.csv", EImportFormat::Guess);
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.hosts.size(), 3u);
    const SImportedHost& beta = HostOf(result, "racks/row1", "beta.example.com");
    EXPECT_EQ(beta.port, 2222);
    EXPECT_EQ(beta.login, "ops");
    EXPECT_EQ(beta.identityFile, "/keys/beta key");
    EXPECT_EQ(beta.line, 3);
    const SImportedHost& gamma = HostOf(result, "racks/row2", "gamma.example.com");
    EXPECT_EQ(gamma.port, 22);
    EXPECT_NE(Find(result, "", "alpha.example.com"), nullptr);
    // The record with a line break inside quotes counts its lines: the
    // records after it keep their own numbers.
    EXPECT_TRUE(Refused(result, "hosts.csv", 5, "blank"));
    EXPECT_TRUE(Refused(result, "hosts.csv", 6, "70000"));
    EXPECT_TRUE(Refused(result, "hosts.csv", 7, "login"));
    EXPECT_TRUE(Refused(result, "hosts.csv", 9, "quote"));
    EXPECT_TRUE(Refused(result, "hosts.csv", 10, "login"));

    const SImportResult crlf = ImportHostFile(DataDir() + "/crlf.csv", EImportFormat::Csv);
    ASSERT_EQ(crlf.hosts.size(), 2u);
    EXPECT_EQ(crlf.hosts[0].port, 2200);
    EXPECT_EQ(crlf.hosts[1].address, "kappa.example.com");
    EXPECT_EQ(crlf.hosts[1].line, 3);

    EXPECT_NE(ReadText("name,port\nx,22\n", EImportFormat::Csv).error, "");
    // A spreadsheet's byte order mark does not hide the header.
    const SImportResult marked = ReadText("\xEF\xBB\xBFhost,port\nm.example.com,2\n");
    ASSERT_EQ(marked.hosts.size(), 1u);
    EXPECT_EQ(marked.hosts[0].port, 2);
    EXPECT_TRUE(Refused(ReadText("host\n\"open\n", EImportFormat::Csv), "test", 2, "not closed"));
}

TEST(HostFileImport, FormatGuessAndUnreadableFiles)
{
    EXPECT_EQ(GuessImportFormat("# c\n\nHost x\n"), EImportFormat::SshConfig);
    EXPECT_EQ(GuessImportFormat("hostname=a\n"), EImportFormat::SshConfig);
    EXPECT_EQ(GuessImportFormat("; c\n[web]\na\n"), EImportFormat::Ansible);
    EXPECT_EQ(GuessImportFormat("---\nall:\n"), EImportFormat::Ansible);
    EXPECT_EQ(GuessImportFormat("Name, HOST ,port\n"), EImportFormat::Csv);
    EXPECT_EQ(GuessImportFormat("just words\n"), EImportFormat::Guess);
    EXPECT_EQ(GuessImportFormat(""), EImportFormat::Guess);
    EXPECT_NE(ReadText("just words\n").error, "");

    TempDir dir;
    SImportResult missing = ImportHostFile(dir.file("none"), EImportFormat::Guess);
    EXPECT_NE(missing.error, "");
    // A file above the size bound is not read at all.
    const std::string line = "host" + std::string(100, 'x') + "\n";
    std::string lines;
    while (lines.size() <= kMaxImportFile) lines += line;
    WriteFile(dir.file("big"), lines);
    const SImportResult big = ImportHostFile(dir.file("big"), EImportFormat::Csv);
    EXPECT_NE(big.error.find("larger"), std::string::npos);
    EXPECT_TRUE(big.hosts.empty());
    // An included file that exists but cannot be read fails the whole
    // import: nothing comes half-set.
    WriteFile(dir.file("config"), "Host a\nInclude " + dir.path() + "/sub\nHost b\n");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    const SImportResult unreadable = ImportHostFile(dir.file("config"), EImportFormat::SshConfig);
    EXPECT_NE(unreadable.error, "");
    EXPECT_TRUE(unreadable.hosts.empty());
}

namespace {

// Imports on another thread with a deadline. Should the import block on a
// FIFO, opening its other end lets it go on, and the test fails instead of
// hanging.
SImportResult ImportWithin(const std::string& path, const std::string& fifo, bool& inTime)
{
    auto importing = std::async(std::launch::async, [path] { return ImportHostFile(path, EImportFormat::SshConfig); });
    inTime = importing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!inTime) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    return importing.get();
}

std::string AllNotes(const SImportResult& result)
{
    std::string text;
    for (const SImportNote& note : result.notes) text += note.text + "\n";
    return text;
}

}  // namespace

// An Include may name anything: a FIFO is refused without waiting for a
// writer, and a file that is no ssh config (a password database, a private
// key) is neither read for hosts nor quoted back in the notes.
TEST(HostFileImport, IncludedFifosAndForeignFilesNeitherHangNorEcho)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(dir.file("config"), "Host a\nInclude " + fifo + "\nHost b\n");
    bool inTime = false;
    const SImportResult blocked = ImportWithin(dir.file("config"), fifo, inTime);
    EXPECT_TRUE(inTime) << "the import waited for a writer of the FIFO";
    EXPECT_NE(blocked.error.find("not a regular file"), std::string::npos) << blocked.error;
    EXPECT_TRUE(blocked.hosts.empty());
    // The file imported is held to the same rule.
    const SImportResult direct = ImportWithin(fifo, fifo, inTime);
    EXPECT_TRUE(inTime);
    EXPECT_NE(direct.error, "");

    const std::string shadow =
        "root:$6$Qw3rTy12$AbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ:19700:0:99999:7:::\n"
        "daemon:*:19700:0:99999:7:::\n"
        "fdxtest:$y$j9T$SecretSaltValue$Z2Vuc2VjcmV0aGFzaHZhbHVlMTIzNDU2Nzg5:19700:0:99999:7:::\n";
    const std::string key =
        "-----BEGIN OPENSSH PRIVATE KEY-----\n"
        "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
        "QyNTUxOQAAACBmZXJyb2RleHRlc3RrZXlub3RyZWFsbHlhbnlrZXlhdGFsbA==\n"
        "-----END OPENSSH PRIVATE KEY-----\n";
    WriteFile(dir.file("shadow"), shadow);
    WriteFile(dir.file("id_test"), key);
    // A config that starts well and then goes astray keeps its hosts, and
    // its stray lines are named by number only.
    WriteFile(dir.file("mixed"), "HostName mixed.example\nAbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/\n$6$Qw3rTy12$x\n");
    WriteFile(dir.file("config"), "Include " + dir.file("shadow") + " " + dir.file("id_test") + "\nInclude " +
                                      dir.file("mixed") + "\nHost a\n");
    const SImportResult result = ImportHostFile(dir.file("config"), EImportFormat::SshConfig);
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(result.hosts.size(), 1u);
    EXPECT_EQ(result.hosts[0].address, "mixed.example") << "a real config included still counts";
    EXPECT_TRUE(Refused(result, "/shadow", 1, "no ssh config"));
    EXPECT_TRUE(Refused(result, "/id_test", 1, "no ssh config"));
    EXPECT_TRUE(Refused(result, "/mixed", 2, "option name"));
    EXPECT_TRUE(Refused(result, "/mixed", 3, "option name"));
    const std::string notes = AllNotes(result);
    for (const char* secret : {"qw3rty12", "Qw3rTy12", "abcdefghij", "root", "daemon", "19700", "b3blbnnz",
                               "b3BlbnNz", "begin", "BEGIN", "QyNTUx", "Salt", "salt"})
        EXPECT_EQ(notes.find(secret), std::string::npos) << secret << " echoed in:\n" << notes;
}

TEST(HostFileImport, ExcerptsAreShortAndHideEncodedRuns)
{
    EXPECT_EQ(Excerpt("22x"), "22x");
    EXPECT_EQ(Excerpt("web-01.example.com"), "web-01.example.com");
    EXPECT_EQ(Excerpt("AAAAC3NzaC1lZDI1NTE5AAAAIB key"), "[...] key");
    EXPECT_EQ(Excerpt("abcdefghijklmnopqrstuvwxyz"), "abcdefghijklmnopqrstuvwxyz") << "letters alone are words";
    const std::string longText = Excerpt(std::string(30, 'x') + "-" + std::string(30, 'y'));
    EXPECT_EQ(longText.size(), kMaxExcerpt);
    EXPECT_EQ(longText.substr(longText.size() - 3), "...");
    // A cut never splits a character.
    const std::string wide = Excerpt(std::string(44, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(wide, std::string(44, 'x') + "...");
}

TEST(AnsibleImport, YamlReaderTakesFlowStyleListsBlockScalarsAndVaultValues)
{
    const char* text = "all:\n"
                       "  vars: {ansible_user: ops, 'quoted key': \"a, b\", nested: {x: [1, {y: z}]}, empty: }\n"
                       "  hosts:\n"
                       "    db1: {ansible_host: 10.0.0.4, url: http://x:80/}\n"
                       "  list:\n"
                       "  - plain\n"
                       "  - key: value\n"
                       "    more: here\n"
                       "  -\n"
                       "    - deep\n"
                       "  motd: |\n"
                       "    two # not a comment here\n"
                       "    lines\n"
                       "  secret: !vault |\n"
                       "    $ANSIBLE_VAULT;1.1;AES256\n"
                       "    6231\n"
                       "  after: [a, \"b#c\"]  # a comment\n";
    SYamlNode doc;
    int line = 0;
    std::string error;
    ASSERT_TRUE(ParseYaml(text, doc, line, error)) << line << ": " << error;
    const SYamlNode& all = doc.entries.at(0).value;
    ASSERT_EQ(all.entries.size(), 6u);
    const SYamlNode& vars = all.entries[0].value;
    ASSERT_EQ(vars.kind, SYamlNode::EKind::Map);
    EXPECT_EQ(vars.entries[0].value.scalar, "ops");
    EXPECT_EQ(vars.entries[1].key, "quoted key");
    EXPECT_EQ(vars.entries[1].value.scalar, "a, b");
    EXPECT_EQ(vars.entries[2].value.entries[0].value.items.at(1).entries.at(0).value.scalar, "z");
    EXPECT_EQ(vars.entries[3].value.kind, SYamlNode::EKind::Null);
    EXPECT_EQ(all.entries[1].value.entries[0].value.entries[1].value.scalar, "http://x:80/");
    const SYamlNode& list = all.entries[2].value;
    ASSERT_EQ(list.kind, SYamlNode::EKind::List);
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_EQ(list.items[0].scalar, "plain");
    EXPECT_EQ(list.items[1].entries.at(1).value.scalar, "here");
    EXPECT_EQ(list.items[2].items.at(0).scalar, "deep");
    EXPECT_EQ(all.entries[3].value.scalar, "two # not a comment here\nlines");
    EXPECT_TRUE(all.entries[4].value.vault);
    EXPECT_EQ(all.entries[5].value.items.at(1).scalar, "b#c");

    // In an inventory: flow hosts, list variables read past, the vault
    // value skipped and named, never taken as the login.
    const SImportResult result = ReadText("all:\n  vars:\n    ansible_user: !vault |\n      $ANSIBLE_VAULT;1.1\n"
                                          "    ntp: [a, b]\n  hosts:\n    db1: {ansible_host: 10.0.0.4, ansible_port: 2200}\n",
                                          EImportFormat::Ansible);
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.hosts.size(), 1u);
    EXPECT_EQ(result.hosts[0].address, "10.0.0.4");
    EXPECT_EQ(result.hosts[0].port, 2200);
    EXPECT_EQ(result.hosts[0].login, "");
    EXPECT_TRUE(Refused(result, "test", 3, "vault-encrypted value of ansible_user"));
}

TEST(SshConfigImport, RoutesThroughTheFileAreBoundedAndTokensExpanded)
{
    const auto read = [](const std::string& text) { return ReadText(text, EImportFormat::SshConfig); };
    // Two hosts jumping through each other end at the depth bound, with a note.
    const SImportResult loop = read("Host a\n  ProxyJump b\nHost b\n  ProxyJump a\n");
    ASSERT_EQ(loop.hosts.size(), 2u);
    EXPECT_EQ(loop.hosts[0].jump, "");
    EXPECT_TRUE(Refused(loop, "test", 2, "loop"));
    // A route of many hops is refused before each is looked up.
    std::string many = "Host far\n  ProxyJump h0";
    for (int i = 1; i < 20; ++i) many += ",h" + std::to_string(i);
    EXPECT_TRUE(Refused(read(many + "\n"), "test", 2, "more than 8 jump hosts"));
    // ssh://, a user and a port in the route win over the hop's own block.
    const SImportResult uri = read("Host gw\n  User g\n  Port 2200\nHost x\n  ProxyJump ssh://me@gw:22\n");
    EXPECT_EQ(uri.hosts.at(1).jump, "me@gw");
    // Tokens of key files; without a User the local user logs in.
    const SImportResult tokens = read("Host t\n  HostName T.Example\n  Port 2022\n  IdentityFile ~/k/%d-%u-%r-%h-%n-%p-%%\n");
    EXPECT_EQ(tokens.hosts.at(0).login, "u");
    EXPECT_EQ(tokens.hosts.at(0).identityFile, "/home/u/k//home/u-u-u-T.Example-t-2022-%");
    EXPECT_EQ(tokens.hosts.at(0).address, "T.Example");
    // A Match with an unknown condition is skipped and named; ! negates.
    const SImportResult match = read("Host m\nMatch !host m\n  User no\nMatch weird x\n  User no2\nMatch !user nobody\n  Port 7\n");
    EXPECT_EQ(match.hosts.at(0).login, "u");
    EXPECT_EQ(match.hosts.at(0).port, 7);
    EXPECT_TRUE(Refused(match, "test", 4, "not understood"));
}
