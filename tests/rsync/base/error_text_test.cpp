// Error texts: our Portuguese words for the errors a player meets, the
// system's words for the others, the raw code always.
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <netdb.h>

#include <cerrno>
#include <cstring>
#endif

#include "rsync/base/error_text.h"
#include "tests/support/test_util.h"

namespace {

struct Case {
  int code;
  const char* text;
};

#ifdef _WIN32
const Case kKnownErrors[] = {
    {ERROR_FILE_NOT_FOUND, "arquivo não encontrado (código 2)"},
    {ERROR_ACCESS_DENIED, "acesso negado (código 5)"},
    {ERROR_SHARING_VIOLATION, "arquivo em uso por outro programa (código 32)"},
    {ERROR_DISK_FULL, "disco cheio (código 112)"},
    {WSAECONNREFUSED, "o servidor recusou a conexão (código 10061)"},
    {WSAETIMEDOUT, "tempo de conexão esgotado (código 10060)"},
    {WSAEHOSTUNREACH, "sem rota até o servidor (código 10065)"},
};
// Winsock reports failed name lookups as positive codes from the same range as its other errors.
const Case kResolverStatuses[] = {
    {WSAHOST_NOT_FOUND, "nome não encontrado (código 11001)"},
    {WSATRY_AGAIN, "o servidor de nomes não respondeu; tente de novo (código 11002)"},
};
// Known to the system, not to our table.
const int kSystemOnlyError = ERROR_BAD_FORMAT;
#else
const Case kKnownErrors[] = {
    {ENOENT, "arquivo ou pasta não encontrado (código 2)"},      {EACCES, "acesso negado (código 13)"},
    {ETXTBSY, "arquivo em uso por outro programa (código 26)"},  {ENOSPC, "disco cheio (código 28)"},
    {ECONNREFUSED, "o servidor recusou a conexão (código 111)"}, {ETIMEDOUT, "tempo de conexão esgotado (código 110)"},
    {EHOSTUNREACH, "sem rota até o servidor (código 113)"},
};
// Resolver statuses are negative numbers of their own here, apart from errno, so they go through
// resolverErrorText and keep their sign: EAI_AGAIN shows as -3.
const Case kResolverStatuses[] = {
    {EAI_NONAME, "nome não encontrado (código -2)"},
    {EAI_AGAIN, "o servidor de nomes não respondeu; tente de novo (código -3)"},
};
const int kSystemOnlyError = ENOEXEC;
#endif

// The ending expected after every text, for example " (código 8)" for 8.
std::string codeSuffix(int code) { return " (código " + std::to_string(code) + ")"; }

}  // namespace

TEST(ErrorTextTest, CommonErrorsReadInPortugueseWithTheirCode) {
  for (const Case& c : kKnownErrors) EXPECT_EQ(rsync::errorText(c.code), c.text);
}

TEST(ErrorTextTest, FailedNameResolutionsReadInPortugueseWithTheirCode) {
  for (const Case& c : kResolverStatuses) EXPECT_EQ(rsync::resolverErrorText(c.code), c.text);
}

TEST(ErrorTextTest, OtherErrorsKeepTheSystemWordsAndTheCode) {
  // The first code has words in the system, the second is a number without a meaning of its own;
  // both must come out as words plus code.
  for (int code : {kSystemOnlyError, 123456789}) {
    std::string text = rsync::errorText(code);
    // Stops the test on failure, because the words are cut out below by the length of this suffix.
    ASSERT_TRUE(text.ends_with(codeSuffix(code))) << text;
    std::string words = text.substr(0, text.size() - codeSuffix(code).size());
    EXPECT_FALSE(words.empty()) << text;
    // Windows ends its messages with a full stop and a line break, which would otherwise stand in
    // the middle of the text, before the code.
    EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(words.back(), '.') << text;
#ifndef _WIN32
    EXPECT_EQ(words, std::strerror(code));
#endif
  }
}

#ifndef _WIN32
TEST(ErrorTextTest, ResolverSystemFailureReadsAsErrnoAndUnknownStatusAsTheSystemSays) {
  // EAI_SYSTEM only says that the cause is in errno, so errno must be set before the call.
  errno = EACCES;
  EXPECT_EQ(rsync::resolverErrorText(EAI_SYSTEM), rsync::errorText(EACCES));
  EXPECT_EQ(rsync::resolverErrorText(EAI_SERVICE), std::string(gai_strerror(EAI_SERVICE)) + codeSuffix(EAI_SERVICE));
}
#endif

TEST(ErrorTextTest, LastErrorTextIsTheSystemMessageWithoutItsLineBreak) {
  // 2 is "not found" for errno and for Win32 alike.
  std::string notFound = rsync::errorText(2);
  EXPECT_FALSE(notFound.empty());
  EXPECT_NE(notFound.back(), '\n');
  EXPECT_NE(notFound.back(), '\r');
  // Two codes with different meanings rule out one fixed text for every error.
  EXPECT_NE(notFound, rsync::errorText(5));
  // The expected text is built before this, so that no other call comes between setting the last
  // error and reading it.
  testing_util::setLastSystemError(2);
  EXPECT_EQ(rsync::lastErrorText(), notFound);
  // A code the system has no text for still shows its number.
  EXPECT_NE(rsync::errorText(123456789).find("123456789"), std::string::npos) << rsync::errorText(123456789);
}
