#include "pipeline/redact.h"

#include <gtest/gtest.h>

namespace stepquill {
namespace {

struct Case {
  const char* why;
  const char* in;
  const char* out;
};

void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.why << ": " << c.in;
}

TEST(Redact, LabelledSecrets) {
  expect_all({
      {"short word without digits stays", "the password is cat", "the password is cat"},
      {"six letters are enough", "the password is kitten now", "the password [hidden] now"},
      {"a digit is enough", "password: ab1", "password [hidden]"},
      {"label keeps its capitals", "PIN 4821", "PIN [hidden]"},
      {"hyphen belongs to the value", "pin-4821", "pin [hidden]"},
      {"comma ends the value", "secret=letmein, then", "secret [hidden], then"},
      {"semicolon ends the value", "passcode -> 9911;ok", "passcode [hidden];ok"},
      {"plural is no label", "passwords are hunter22", "passwords are hunter22"},
      {"secretary is no label", "secretary 5551234", "secretary 5551234"},
      {"label followed by a comma has no value", "password, please", "password, please"},
      {"api key written together", "apikey=abc123", "apikey [hidden]"},
      {"api key with several blanks keeps them", "API   Key: zz9", "API   Key [hidden]"},
      {"two-character value is too short", "pin 42", "pin 42"},
      {"passphrase", "Passphrase is correcthorse", "Passphrase [hidden]"},
      {"only one connector", "password is: abcdef", "password is: abcdef"},
      {"scan continues after a kept match", "pin abc and pin 1234", "pin abc and pin [hidden]"},
      {"non-ASCII value counted in characters", "password is éééééé", "password [hidden]"},
      {"five non-ASCII characters are not enough", "password is ééééé", "password is ééééé"},
  });
}

TEST(Redact, KnownSecretShapes) {
  expect_all({
      {"payment secret key", "key sk_live_4eC39HqLyjWDarjtT1zdp7dc here", "key [hidden] here"},
      {"payment publishable key", "pk_test_abcdefgh", "[hidden]"},
      {"source host token", "ghp_16C7e42F292c6912E7710c838347Ae178B4a", "[hidden]"},
      {"chat bot token", "xoxb-123456789012-abcdefgh", "[hidden]"},
      {"cloud access key id with separator", "AKIA_ABCDEFGH", "[hidden]"},
      {"cloud access key id as issued", "id AKIAIOSFODNN7EXAMPLE ok", "id [hidden] ok"},
      {"prefixes are matched with letter case", "SK_live_abcdefghij", "SK_live_abcdefghij"},
      {"token needs eight characters", "ghp_1234567", "ghp_1234567"},
      {"prefix inside a word is no prefix", "task_abcdefghij", "task_abcdefghij"},
      {"bearer with twelve characters", "Authorization: bearer abc.def_ghij",
       "Authorization: [hidden]"},
      {"bearer token must end at a word boundary", "Bearer abcdefghijk-", "Bearer abcdefghijk-"},
      {"bearer with eleven characters stays", "Bearer abcdefghijk", "Bearer abcdefghijk"},
      {"card number", "card 4111111111111111.", "card [hidden]."},
      {"card number in groups", "4111 1111 1111 1111", "[hidden]"},
      {"card number with hyphens", "4111-1111-1111-1", "[hidden]"},
      {"separator before a word joins the match", "card 4111111111111111 ok", "card [hidden]ok"},
      {"twelve digits stay", "123456789012", "123456789012"},
      {"seventeen digits stay", "12345678901234567", "12345678901234567"},
      {"identification number", "ssn 078-05-1120.", "ssn [hidden]."},
      {"telephone number stays", "call 415-555-0142", "call 415-555-0142"},
  });
}

TEST(Redact, HighEntropyWords) {
  expect_all({
      {"mixed twelve characters", "use Welcome2Portal now", "use [hidden] now"},
      {"lower case and digits stay", "abcdef123456", "abcdef123456"},
      {"eleven mixed characters stay", "Abcdef12345", "Abcdef12345"},
      {"white space kept exactly", "a\tXy7Xy7Xy7Xy7Xy\n\nb", "a\t[hidden]\n\nb"},
      {"punctuation is part of the run", "(Qwerty123456)", "[hidden]"},
      {"hidden is never hidden again", "[hidden] [hidden]", "[hidden] [hidden]"},
  });
}

TEST(Redact, PassesRunInOrderOverEachOthersOutput) {
  expect_all({
      {"empty", "", ""},
      {"plain narration", "Click Save to keep the contact.", "Click Save to keep the contact."},
      {"label then shape", "my PIN is 1234 and card 4111 1111 1111 1111",
       "my PIN [hidden] and card [hidden]"},
      {"label replacement is not re-read as a label", "password password123", "password [hidden]"},
  });
}

TEST(Redact, InvalidUtf8DoesNotStopMasking) {
  EXPECT_EQ(redact_secrets("\xff pin 4821 \xfe"), "\xff pin [hidden] \xfe");
}

}  // namespace
}  // namespace stepquill
