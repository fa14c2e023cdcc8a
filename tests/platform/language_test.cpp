// The language rule: which setting decides, and what counts as Korean.

#include "platform/language.hpp"

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"

namespace tolvo::platform {
namespace {

using testing::ScopedEnv;

TEST(Language, DecideKorean) {
  using O = std::optional<std::string>;
  const O none;
  struct Case {
    LanguageInputs in;
    bool korean;
  } cases[] = {
      {{none, none, none, none, none}, false},
      // TOLVO_LANGUAGE decides only when it is exactly "ko" or "en".
      {{"ko", "en_US.UTF-8", none, none, none}, true},
      {{"en", "ko_KR.UTF-8", none, none, none}, false},
      {{"KO", "en_US", none, none, none}, false},
      {{"ko ", none, none, none, none}, false},
      {{"kor", "ko_KR", none, none, none}, true},
      // The first locale variable that is not blank.
      {{none, "ko_KR.UTF-8", "en_US", "en_US", none}, true},
      {{none, " \t", "ko_KR", "en_US", none}, true},
      {{none, "", "", "KO.UTF-8", none}, true},
      {{none, "C", "ko_KR", none, none}, false},
      {{none, none, none, "  ko@euro ", none}, true},
      {{none, none, none, "ko-KR", none}, true},
      {{none, none, none, "ko", none}, true},
      {{none, none, none, "kok_IN", none}, false},
      {{none, none, none, "k", none}, false},
      {{none, none, none, "_ko", none}, false},
      // Then the preferred language, then English.
      {{none, " ", none, none, "ko-KR"}, true},
      {{none, none, none, none, "Ko"}, true},
      {{none, none, none, "en_GB", "ko-KR"}, false},
      {{"fr", none, none, none, "ko"}, true},
      {{none, none, none, none, ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_korean(c.in), c.korean)
        << c.in.tolvo_language.value_or("-") << " " << c.in.lc_all.value_or("-") << " "
        << c.in.lc_messages.value_or("-") << " " << c.in.lang.value_or("-") << " "
        << c.in.preferred.value_or("-");
  }
}

TEST(Language, IsKoreanReadsTheEnvironment) {
  ScopedEnv t("TOLVO_LANGUAGE", nullptr), a("LC_ALL", nullptr), m("LC_MESSAGES", "ko_KR.UTF-8"),
      l("LANG", "en_US.UTF-8");
  EXPECT_TRUE(is_korean());
  ScopedEnv t2("TOLVO_LANGUAGE", "en");
  EXPECT_FALSE(is_korean());
  ScopedEnv t3("TOLVO_LANGUAGE", nullptr), m2("LC_MESSAGES", nullptr), l2("LANG", nullptr);
  EXPECT_FALSE(is_korean());  // nothing says Korean, and Linux has no preferred list
}

TEST(Language, LocaleRuleLeavesTolvoLanguageOut) {
  ScopedEnv t("TOLVO_LANGUAGE", "en"), a("LC_ALL", nullptr), m("LC_MESSAGES", " "),
      l("LANG", "ko_KR.UTF-8");
  EXPECT_TRUE(locale_is_korean());
  ScopedEnv t2("TOLVO_LANGUAGE", "ko"), l2("LANG", "\xff");  // not UTF-8: skipped like unset
  EXPECT_FALSE(locale_is_korean());
}

}  // namespace
}  // namespace tolvo::platform
