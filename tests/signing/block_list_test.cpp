// The signed block list's text: what the publisher writes and what the
// launcher accepts.
#include <gtest/gtest.h>

#include <string>

#include "signing/block_list.h"

namespace {

using signing::BlockList;
using signing::BlockListEntry;

// Repeats two characters 32 times, the 64 digits of a SHA-256. The pair is not checked, so the
// refusal cases can pass "0A" or "g0".
std::string hex(const std::string& pair) {
  std::string out;
  for (int i = 0; i < 32; ++i) out += pair;
  return out;
}

BlockListEntry entry(uint8_t fileByte, uint8_t indexByte, int64_t size) {
  BlockListEntry e;
  e.fileSha256.fill(fileByte);
  e.indexSha256.fill(indexByte);
  e.indexSize = size;
  return e;
}

TEST(BlockListTest, WrittenSortedWithEachContentOnceAndReadBackTheSame) {
  BlockList list;
  // The 0xFF entry is given twice and must be written once, so four entries become three lines,
  // sorted by the file digest. Its size is 2^63-1, the largest the format takes.
  list.entries = {entry(0xFF, 0x01, 9223372036854775807), entry(0x0A, 0xB0, 20), entry(0xFF, 0x01, 9223372036854775807),
                  entry(0x0B, 0x00, 40)};
  const std::string text = signing::writeBlockList(list);
  EXPECT_EQ(text, "morvenly-blocks 1\n" + hex("0a") + " " + hex("b0") + " 20\n" + hex("0b") + " " + hex("00") +
                      " 40\n" + hex("ff") + " " + hex("01") + " 9223372036854775807\n");

  BlockList parsed;
  std::string error;
  ASSERT_TRUE(signing::parseBlockList(text, parsed, error)) << error;
  ASSERT_EQ(parsed.entries.size(), 3u);
  // Goes over the four entries given, so both copies of the repeated one must lead to the single
  // line kept.
  for (const BlockListEntry& e : list.entries) {
    const BlockListEntry* found = parsed.find(e.fileSha256);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, e);
  }
  // These digests fall before the first entry (0x00), and between 0x0B and 0xFF at either end of
  // the gap (0x0C and 0xFE). None can come after 0xFF.
  for (uint8_t absent : {0x00, 0x0C, 0xFE}) {
    std::array<uint8_t, signing::kSha256Length> sha;
    sha.fill(absent);
    EXPECT_EQ(parsed.find(sha), nullptr) << int(absent);
  }

  // A header alone is a valid, empty list. parsed still holds three entries here, so the parser
  // has to clear what an earlier call left.
  ASSERT_TRUE(signing::parseBlockList("morvenly-blocks 1\n", parsed, error)) << error;
  EXPECT_TRUE(parsed.entries.empty());
}

TEST(BlockListTest, EveryOtherSpellingIsRefusedWithItsLine) {
  // Ends with a space, so a case needs to add only a size. b is a whole line that sorts after it.
  const std::string a = hex("0a") + " " + hex("b0") + " ";
  const std::string b = hex("0b") + " " + hex("b0") + " 20\n";
  const std::string head = "morvenly-blocks 1\n";
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", "a lista de blocos está vazia"},
      {"no final line break", head + a + "20", "não termina com fim de linha"},
      {"a manifest", "morvenly-manifest 1\n", "linha 1 da lista de blocos: não é uma lista de blocos"},
      {"another version", "morvenly-blocks 2\n", "linha 1 da lista de blocos: versão do formato não suportada"},
      {"a CR in the header", "morvenly-blocks 1\r\n", "linha 1 da lista de blocos: "},
      {"a CR after the size", head + a + "20\r\n", "linha 2 da lista de blocos: tamanho do índice inválido"},
      {"uppercase hex", head + hex("0A") + " " + hex("b0") + " 20\n",
       "linha 2 da lista de blocos: resumo SHA-256 do arquivo"},
      {"a short digest", head + hex("0a").substr(2) + " " + hex("b0") + " 20\n", "linha 2 da lista de blocos: "},
      {"index digest not hex", head + hex("0a") + " " + hex("g0") + " 20\n",
       "linha 2 da lista de blocos: resumo SHA-256 do índice"},
      {"no size", head + hex("0a") + " " + hex("b0") + "\n", "linha 2 da lista de blocos: campos inválidos"},
      {"an empty size", head + a + "\n", "linha 2 da lista de blocos: campos inválidos"},
      {"size zero", head + a + "0\n", "linha 2 da lista de blocos: tamanho do índice inválido"},
      {"size below a header", head + a + "19\n", "linha 2 da lista de blocos: tamanho do índice inválido"},
      {"a leading zero", head + a + "020\n", "linha 2 da lista de blocos: tamanho do índice inválido"},
      {"a sign", head + a + "+20\n", "linha 2 da lista de blocos: tamanho do índice inválido"},
      {"past 2^63-1", head + a + "9223372036854775808\n", "linha 2 da lista de blocos: tamanho do índice inválido"},
      {"two spaces", head + hex("0a") + "  " + hex("b0") + " 20\n", "linha 2 da lista de blocos: "},
      {"a field more", head + a + "20 x\n", "linha 2 da lista de blocos: "},
      {"an empty line", head + "\n", "linha 2 da lista de blocos: campos inválidos"},
      {"out of order", head + b + a + "20\n", "linha 3 da lista de blocos: fora de ordem"},
      {"a content twice", head + a + "20\n" + a + "40\n", "linha 3 da lista de blocos: conteúdo repetido"},
      {"too large", head + std::string(signing::kMaxBlockListBytes, '\n'), "a lista de blocos é grande demais"},
  };
  for (const auto& c : cases) {
    BlockList list;
    std::string error;
    EXPECT_FALSE(signing::parseBlockList(c.text, list, error)) << c.name;
    // Looks for a fragment. Where a case gives only "linha 2 da lista de blocos: ", the line
    // number is fixed and the reason is left open.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
