// The signed manifest's text: what the publisher writes and what the
// launcher accepts from a module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <string>

#include "signing/manifest.h"
#include "signing/utc_time.h"

namespace {

using signing::EntryKind;
using signing::Manifest;
using signing::ManifestEntry;

const std::string kHeader = "morvenly-manifest 1\nrelease 42\nexpires 2027-01-13T00:00:00Z\n";
// A well-formed file hash: 64 lowercase hex digits. The malformed cases bend it: substr(2) leaves
// 62 digits, and substr(1) + "g" keeps the length but ends in a character that is not hex.
const std::string kHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The hash is filled for files alone, one byte repeated 32 times. Directories and links keep the
// default hash, because their text has '-' in that place and the round trip compares whole
// entries.
ManifestEntry entry(EntryKind kind, std::string name, uint32_t mode, std::string target = "", int64_t size = 0,
                    uint8_t hashByte = 0) {
  ManifestEntry e;
  e.kind = kind;
  e.name = std::move(name);
  e.mode = mode;
  e.target = std::move(target);
  e.size = size;
  if (kind == EntryKind::kFile) e.sha256.fill(hashByte);
  return e;
}

// Takes one manifest to text, back to a Manifest and to text again, with fields at their limits:
// release and size at the int64 maximum, size 0, modes 0 and 07777, and bytes that must be
// escaped.
TEST(ManifestTest, WrittenSortedAndEncodedAndReadBackTheSame) {
  Manifest manifest;
  manifest.release = std::numeric_limits<int64_t>::max();
  manifest.expiresAt = 1799798400;
  // Given out of order: the writer sorts by bytes ("a b" < "a-b" < "a/b" <
  // "a0" < "ação").
  manifest.entries = {
      entry(EntryKind::kFile, "a0", 0644, "", std::numeric_limits<int64_t>::max(), 0xAB),
      entry(EntryKind::kDirectory, "a", 0755),
      entry(EntryKind::kFile, "a/b", 04755, "", 0, 0x01),
      entry(EntryKind::kFile, "a-b", 0, "", 10, 0xFF),
      entry(EntryKind::kLink, "a b", 0777, "a/../100% sure\t"),
      entry(EntryKind::kFile, "ctl\x01\x7F\n\r%", 0600, "", 1, 0x00),
      entry(EntryKind::kDirectory, "ação", 07777),
  };
  const std::string text = signing::writeManifest(manifest);
  // Space, '%' and control bytes become %XX in uppercase, while the UTF-8 bytes of "ação" pass
  // unchanged. Modes are octal without leading zeros (04755 gives "4755", 0 gives "0");
  // directories and links have '-' for size and hash.
  EXPECT_EQ(text,
            "morvenly-manifest 1\n"
            "release 9223372036854775807\n"
            "expires 2027-01-13T00:00:00Z\n"
            "d - - 755 a\n"
            "l - - 777 a%20b a/../100%25%20sure%09\n"
            "f 10 " +
                repeated("ff", 32) +
                " 0 a-b\n"
                "f 0 " +
                repeated("01", 32) +
                " 4755 a/b\n"
                "f 9223372036854775807 " +
                repeated("ab", 32) +
                " 644 a0\n"
                "d - - 7777 a\xC3\xA7\xC3\xA3o\n"
                "f 1 " +
                repeated("00", 32) + " 600 ctl%01%7F%0A%0D%25\n");

  Manifest parsed;
  std::string error;
  ASSERT_TRUE(signing::parseManifest(text, parsed, error)) << error;
  EXPECT_EQ(parsed.formatVersion, 1);
  EXPECT_EQ(parsed.release, manifest.release);
  EXPECT_EQ(parsed.expiresAt, manifest.expiresAt);
  ASSERT_EQ(parsed.entries.size(), manifest.entries.size());
  for (const ManifestEntry& original : manifest.entries) {
    const ManifestEntry* found = parsed.find(original.name);
    ASSERT_NE(found, nullptr) << original.name;
    EXPECT_EQ(*found, original);
  }
  // Neither name is listed, but both would sort into the middle: "a/" right before "a/b", and "b"
  // right before the "ctl" name. A lookup must not settle for a prefix or the nearest neighbour.
  EXPECT_EQ(parsed.find("a/"), nullptr);
  EXPECT_EQ(parsed.find("b"), nullptr);
  EXPECT_EQ(signing::writeManifest(parsed), text);
}

// Each text must give one exact message, so the table also fixes the order of the checks. The
// header is judged line by line: "morvenly-manifest 2" alone fails for its version and not for the
// two lines it lacks.
TEST(ManifestTest, MalformedManifestsAreRefusedWithWhereAndWhat) {
  const std::string longName(signing::kMaxEntryNameBytes + 1, 'n');
  // Release numbers start at 1 and have one spelling: no sign, no leading zero, no extra space.
  // 9223372036854775808 is the int64 maximum plus one, so it must be refused and not wrap.
  const std::string line2 = "linha 2 do manifesto: número do lançamento inválido";
  // The date must exist and have the exact fixed-width form. 2100 is no leap year (divisible by
  // 100 but not by 400), so its February 29 fails; second 60 and times before 1970 fail too.
  const std::string line3 = "linha 3 do manifesto: data de validade inválida";
  // Prefix for faults in the first entry. Fields are split at single spaces, so two spaces before
  // the name make an empty mode ("modo inválido") and not a missing field.
  const std::string line4 = "linha 4 do manifesto: ";
  // Names have one spelling as well: %0a fails for its lowercase digit, and %41 because 'A' needs
  // no escape. "a/b" before "a-b" is out of order since '/' is 0x2F and '-' is 0x2D. A repeated
  // name is refused even when one entry is a directory and the other a file. The text made of
  // newlines fails for its total size before its first line is judged.
  const std::pair<std::string, std::string> cases[] = {
      {"", "o manifesto está vazio"},
      {kHeader + "d - - 755 a", "o manifesto não termina com fim de linha"},
      {"morvenly-manifest 1\nrelease 42\n", "linha 3 do manifesto: cabeçalho incompleto"},
      {"morvenly-manifest 1\r\nrelease 42\r\nexpires 2027-01-13T00:00:00Z\r\n",
       "linha 1 do manifesto: versão do formato não suportada"},
      {"morvenly-manifesto 1\n", "linha 1 do manifesto: não é um manifesto"},
      {"release 42\nmorvenly-manifest 1\n", "linha 1 do manifesto: não é um manifesto"},
      {"morvenly-manifest 2\n", "linha 1 do manifesto: versão do formato não suportada"},
      {"morvenly-manifest 01\n", "linha 1 do manifesto: versão do formato não suportada"},
      {"morvenly-manifest 1\nrelease 0\n", line2},
      {"morvenly-manifest 1\nrelease -1\n", line2},
      {"morvenly-manifest 1\nrelease +1\n", line2},
      {"morvenly-manifest 1\nrelease 042\n", line2},
      {"morvenly-manifest 1\nrelease  42\n", line2},
      {"morvenly-manifest 1\nrelease 9223372036854775808\n", line2},
      {"morvenly-manifest 1\nrelease 42\nexpires 2027-02-30T00:00:00Z\n", line3},
      {"morvenly-manifest 1\nrelease 42\nexpires 2100-02-29T00:00:00Z\n", line3},
      {"morvenly-manifest 1\nrelease 42\nexpires 2027-13-01T00:00:00Z\n", line3},
      {"morvenly-manifest 1\nrelease 42\nexpires 2027-01-13T24:00:00Z\n", line3},
      {"morvenly-manifest 1\nrelease 42\nexpires 2027-01-13T23:59:60Z\n", line3},
      {"morvenly-manifest 1\nrelease 42\nexpires 2027-01-13 00:00:00Z\n", line3},
      {"morvenly-manifest 1\nrelease 42\nexpires 2027-01-13T00:00:00\n", line3},
      {"morvenly-manifest 1\nrelease 42\nexpires 2027-1-13T00:00:00Z\n", line3},
      {"morvenly-manifest 1\nrelease 42\nexpires 1969-12-31T23:59:59Z\n", line3},
      {kHeader + "\n", line4 + "tipo de entrada inválido"},
      {kHeader + "x - - 755 a\n", line4 + "tipo de entrada inválido"},
      {kHeader + "ff 1 " + kHash + " 644 a\n", line4 + "tipo de entrada inválido"},
      {kHeader + "f 9223372036854775808 " + kHash + " 644 a\n", line4 + "tamanho inválido"},
      {kHeader + "f 99999999999999999999 " + kHash + " 644 a\n", line4 + "tamanho inválido"},
      {kHeader + "f +1 " + kHash + " 644 a\n", line4 + "tamanho inválido"},
      {kHeader + "f 01 " + kHash + " 644 a\n", line4 + "tamanho inválido"},
      {kHeader + "f - " + kHash + " 644 a\n", line4 + "tamanho inválido"},
      {kHeader + "f 1 BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD 644 a\n",
       line4 + "resumo SHA-256 inválido"},
      {kHeader + "f 1 " + kHash.substr(2) + " 644 a\n", line4 + "resumo SHA-256 inválido"},
      {kHeader + "f 1 " + kHash.substr(1) + "g 644 a\n", line4 + "resumo SHA-256 inválido"},
      {kHeader + "d 1 - 755 a\n", line4 + "tamanho ou resumo onde deveria haver '-'"},
      {kHeader + "l - " + kHash + " 777 a b\n", line4 + "tamanho ou resumo onde deveria haver '-'"},
      {kHeader + "f 1 " + kHash + " 10000 a\n", line4 + "modo inválido"},
      {kHeader + "f 1 " + kHash + " 648 a\n", line4 + "modo inválido"},
      {kHeader + "f 1 " + kHash + "  a\n", line4 + "modo inválido"},
      {kHeader + "f 1 " + kHash + " 644\n", line4 + "campos faltando"},
      {kHeader + "f 1 " + kHash + " 644 a b\n", line4 + "campos a mais"},
      {kHeader + "l - - 777 a\n", line4 + "campos faltando"},
      {kHeader + "l - - 777 a b c\n", line4 + "campos a mais"},
      {kHeader + "d - - 755 /a\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a//b\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a/\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 .\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a/./b\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 ..\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a/..\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a\\b\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a%00b\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 " + longName + "\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a\r\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a\tb\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a%2\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a%zz\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a%0a\n", line4 + "nome inválido"},
      {kHeader + "d - - 755 a%41\n", line4 + "nome inválido"},
      {kHeader + "l - - 777 a b%\n", line4 + "destino do link inválido"},
      {kHeader + "l - - 777 a " + std::string(signing::kMaxLinkTargetBytes + 1, 't') + "\n",
       line4 + "destino do link inválido"},
      {kHeader + "l - - 777 a " + repeated("%20", 3400) + "\n", line4 + "linha longa demais"},
      {kHeader + "d - - 755 b\nd - - 755 a\n", "linha 5 do manifesto: fora de ordem"},
      {kHeader + "d - - 755 a/b\nd - - 755 a-b\n", "linha 5 do manifesto: fora de ordem"},
      {kHeader + "d - - 755 a\nf 1 " + kHash + " 644 a\n", "linha 5 do manifesto: nome repetido"},
      {std::string(signing::kMaxManifestBytes + 1, '\n'), "o manifesto é grande demais"},
  };
  for (const auto& [text, message] : cases) {
    Manifest manifest;
    std::string error;
    EXPECT_FALSE(signing::parseManifest(text, manifest, error)) << text.substr(0, 200);
    EXPECT_EQ(error, message) << text.substr(0, 200);
  }
}

// The target is followed from the folder that holds the link, and the lowest depth reached
// decides. For "d/l" the walk starts at depth 1: "a/../../x" goes 2, 1, 0 and stays in, while
// "../../d/x" goes 0, -1 and has left, although it ends inside again.
TEST(ManifestTest, ALinkLeavesTheModuleWhenAbsoluteOrAboveItsRoot) {
  const struct {
    const char* name;
    const char* target;
    bool leaves;
  } cases[] = {
      {"l", "x", false},
      {"l", "a/b/../c", false},
      {"l", "./a//b/.", false},
      {"d/l", "../x", false},
      {"d/e/l", "../../x", false},
      {"d/l", "a/../../x", false},
      {"l", "..x", false},
      {"l", "x..", false},
      {"l", ". /x", false},
      {"l", "ab:c", false},
      {"l", "1:x", false},
      {"l", "", false},
      {"l", "..", true},
      {"l", "../x", true},
      {"l", "a/../../x", true},
      {"d/l", "../../x", true},
      {"d/l", "a/../../../x", true},
      {"d/l", "../../d/x", true},  // out, then back in
      {"l", "/etc/passwd", true},
      {"d/l", "/", true},
      {"l", "//server/share", true},
      // Windows: a root, a share, a drive (with or without its root).
      {"l", "\\Windows", true},
      {"l", "\\\\server\\share", true},
      {"l", "C:\\Windows", true},
      {"l", "c:x", true},
      {"l", "Z:", true},
      // Backslashes separate components, as on Windows.
      {"l", "..\\x", true},
      {"d/l", "..\\x", false},
      {"d/l", "a\\..\\..\\..\\x", true},
      // Windows drops trailing dots and spaces: these may read as "..".
      {"l", "...", true},
      {"l", ".. /x", true},
      {"d/l", "x/.. ./../..", true},
  };
  // In the last case ".. ." has to count as "..": from depth 1 the walk is then 2, 1, 0, -1. Taken
  // as an ordinary name it would end at depth 1 and seem to stay inside.
  for (const auto& c : cases) {
    EXPECT_EQ(signing::linkTargetLeavesModule(c.name, c.target), c.leaves) << c.name << " -> " << c.target;
  }
}

TEST(ManifestTest, ALinkOutOfTheModuleIsRefusedUnlessTheReaderAcceptsIt) {
  const std::pair<std::string, std::string> links[] = {
      {"d - - 755 d\nl - - 777 d/l ../../home\n", "../../home"},
      {"l - - 777 l /etc/passwd\n", "/etc/passwd"},
      {"l - - 777 l C:\\Windows\n", "C:\\Windows"},
  };
  for (const auto& [lines, target] : links) {
    const std::string text = kHeader + lines;
    Manifest manifest;
    std::string error;
    EXPECT_FALSE(signing::parseManifest(text, manifest, error)) << text;
    // The link is the last line, so the number of newlines is its line number: 5 with the
    // directory in front, 4 without.
    const size_t line = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(error, "linha " + std::to_string(line) + " do manifesto: link aponta para fora da pasta do jogo");

    ASSERT_TRUE(signing::parseManifest(text, manifest, error, signing::LinksOut::kAccept)) << error;
    EXPECT_EQ(manifest.entries.back().target, target);
  }
}

TEST(ManifestTest, BoundsAreInclusive) {
  const std::string longest(signing::kMaxEntryNameBytes, 'n');
  const std::string longTarget(signing::kMaxLinkTargetBytes, 't');
  std::string text = kHeader + "l - - 777 " + longest + " " + longTarget + "\n";
  Manifest manifest;
  std::string error;
  EXPECT_TRUE(signing::parseManifest(text, manifest, error)) << error;

  // As many entries as allowed, then one more.
  text = kHeader;
  char line[32];
  for (size_t i = 0; i < signing::kMaxManifestEntries; ++i) {
    // Seven digits with leading zeros make byte order equal to number order; unpadded, "10" after
    // "9" would be refused as out of order. This holds while kMaxManifestEntries is at most
    // 10000000.
    std::snprintf(line, sizeof line, "d - - 755 %07zu\n", i);
    text += line;
  }
  ASSERT_TRUE(signing::parseManifest(text, manifest, error)) << error;
  EXPECT_EQ(manifest.entries.size(), signing::kMaxManifestEntries);
  // 'z' sorts after the digits, so the count is the one rule this entry breaks.
  text += "d - - 755 z\n";
  EXPECT_FALSE(signing::parseManifest(text, manifest, error));
  EXPECT_EQ(error, "linha " + std::to_string(signing::kMaxManifestEntries + 4) + " do manifesto: entradas demais");
}

// Both directions are checked where date arithmetic easily goes wrong: the epoch, the last second
// before 2000, the day after a century year's February 29, one second past the 32-bit signed range
// (2147483648) and the end of year 9999.
TEST(ManifestTest, ExpiryTimesAreUnixSecondsInUtc) {
  const std::pair<const char*, int64_t> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1999-12-31T23:59:59Z", 946684799},
      {"2000-03-01T00:00:00Z", 951868800},
      {"2027-01-13T00:00:00Z", 1799798400},
      {"2028-02-29T12:34:56Z", 1835440496},
      {"2038-01-19T03:14:08Z", 2147483648},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& [text, seconds] : cases) {
    // Starts at a value no case expects, so a parser that reports success without storing a result
    // fails even for the epoch, whose value is 0.
    int64_t parsed = -1;
    EXPECT_TRUE(signing::parseUtcTime(text, parsed)) << text;
    EXPECT_EQ(parsed, seconds) << text;
    EXPECT_EQ(signing::formatUtcTime(seconds), text);
  }
}

TEST(ManifestTest, SignatureFileIsOneLineOfRawRAndS) {
  std::string raw;
  // 64 different bytes from 0x03 to 0xFF in steps of 4. Half of them are above 0x7F, which would
  // show a sign mistake in the hex conversion.
  for (int i = 0; i < 64; ++i) raw += static_cast<char>(i * 4 + 3);
  const std::string hex =
      "03070b0f13171b1f23272b2f33373b3f43474b4f53575b5f63676b6f73777b7f"
      "83878b8f93979b9fa3a7abafb3b7bbbfc3c7cbcfd3d7dbdfe3e7ebeff3f7fbff";
  const std::string line = "ecdsa-p256-sha256 " + hex + "\n";
  EXPECT_EQ(signing::writeSignatureFile(raw), line);
  std::string signature, error;
  ASSERT_TRUE(signing::parseSignatureFile(line, signature, error)) << error;
  EXPECT_EQ(signature, raw);

  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Apart from the empty text, each is one step from the valid line: a missing, doubled or CRLF
  // line end, a second space, a byte too few or too many, uppercase digits, another algorithm.
  const std::string bad[] = {
      "",
      "ecdsa-p256-sha256 " + hex,
      "ecdsa-p256-sha256 " + hex + "\r\n",
      "ecdsa-p256-sha256 " + hex + "\n\n",
      "ecdsa-p256-sha256  " + hex + "\n",
      "ecdsa-p256-sha256 " + hex.substr(2) + "\n",
      "ecdsa-p256-sha256 " + hex + "00\n",
      "ecdsa-p256-sha256 " + upper + "\n",
      "ecdsa-p384-sha384 " + hex + "\n",
  };
  for (const std::string& text : bad) {
    EXPECT_FALSE(signing::parseSignatureFile(text, signature, error)) << text;
    EXPECT_EQ(error, "arquivo de assinatura do manifesto inválido");
  }
}

}  // namespace
