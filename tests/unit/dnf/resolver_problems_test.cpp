/*
 * Splits a dependency resolver's error text into separate problems and sorts each into a kind,
 * both untranslated and in French. The tests hand in a catalogue, a function that turns an
 * untranslated sentence into the wording the message uses, and the code under test recognises
 * sentences through it. split_problems yields the texts, resolver_problem_kind judges one text,
 * and resolver_problems does both. The last test uses the real catalogue instead, which depends on
 * the locale of the whole process, so it has to put that locale back.
 */
#include "dnf/resolver_problems.h"

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>

namespace sorvik {
namespace {

// The library's catalogue untranslated.
std::string untranslated(const char* msgid) { return msgid; }

// Part of the library's French catalogue (libdnf.mo of libdnf 0.69), as the
// library's messages would read under a French locale.
std::string french(const char* msgid) {
    static const std::map<std::string, std::string> WORDS = {
        {" Problem: %s\n", " Problème\u202f: %s\n"},
        {" Problem %1$i: %2$s\n", " Problème %1$i\u202f: %2$s\n"},
        {"conflicting requests", "requêtes conflictuelles"},
        {"nothing provides %s needed by %s", "rien de fournit %s rendu nécessaire par %s"},
        {"package %s is filtered out by exclude filtering",
         "le paquet %s a été filtré en excluant le filtrage"},
        {"package %s requires %s, but none of the providers can be installed",
         "le paquet %s nécessite %s, mais aucun fournisseur ne peut être installé"},
        {"package %s conflicts with %s provided by %s",
         "le paquet %s est en conflit avec %s fourni par %s"},
        {"package %s does not have a compatible architecture",
         "le paquet %s n’a pas d’architecture compatible"},
        {"The operation would result in removing the following protected packages: ",
         "L’opération résulterait en la suppression des packages protégés suivants\u00a0: "},
    };
    // A sentence missing from the table comes back unchanged, as gettext does it. That is why a
    // partial table is enough.
    const auto found = WORDS.find(msgid);
    return found == WORDS.end() ? msgid : found->second;
}

TEST(SplitProblems, ResolverForms) {
    struct Case {
        const char* message;
        std::vector<std::string> problems;
    };
    // The heading line is dropped, the "  - " in front of each rule is removed, and the rules of
    // one problem are joined by line feeds: " Problem 1: a", "  - b", " Problem 2: c" becomes
    // "a\nb" and "c". Text without the form is returned whole as a single problem, and an empty
    // message gives no problems at all.
    const Case cases[] = {
        {"Could not depsolve transaction; 1 problem detected:\n Problem: conflicting requests\n"
         "  - nothing provides protobase >= 1.0 needed by needsbase-1.0-1.noarch\n",
         {"conflicting requests\nnothing provides protobase >= 1.0 needed by "
          "needsbase-1.0-1.noarch"}},
        {"Could not depsolve transaction; 2 problems detected:\n Problem 1: a\n  - b\n"
         " Problem 2: c\n",
         {"a\nb", "c"}},
        // A rule that holds the form's own words stays whole.
        {"Could not depsolve transaction; 1 problem detected:\n Problem: package x: Problem: y "
         "does not exist\n",
         {"package x: Problem: y does not exist"}},
        {"cannot prepare the transaction", {"cannot prepare the transaction"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(split_problems(c.message, untranslated), c.problems);
        // The untranslated form is read under any catalogue.
        EXPECT_EQ(split_problems(c.message, french), c.problems);
    }
}

TEST(SplitProblems, InTheCataloguesLanguage) {
    // The French heading line is not in french()'s table, so the split has to work without knowing
    // its wording. The last problem also lacks a final line feed and must still be complete.
    const std::string message =
        "Impossible de depsolve la transaction\u202f; 2 problèmes détectés\u202f:\n"
        " Problème 1\u202f: requêtes conflictuelles\n"
        "  - rien de fournit dep1 rendu nécessaire par top1-1.0-1.noarch\n"
        " Problème 2\u202f: le paquet a-1.0-1.x86_64 n’a pas d’architecture compatible";
    EXPECT_EQ(split_problems(message, french),
              (std::vector<std::string>{
                  "requêtes conflictuelles\nrien de fournit dep1 rendu nécessaire par "
                  "top1-1.0-1.noarch",
                  "le paquet a-1.0-1.x86_64 n’a pas d’architecture compatible"}));
    // Splitting and sorting together must keep the count: one Problem for each text above.
    EXPECT_EQ(resolver_problems(message, french).size(), 2u);
}

TEST(ResolverProblems, KindsByTheRulesNamed) {
    struct Case {
        const char* problem;
        ProblemKind kind;
    };
    // A problem can hold several rules, and the most telling one decides. "conflicting requests"
    // alone is Other, but followed by "nothing provides ..." it is MissingDependency. In the
    // second case a requirement without installable providers is followed by an exclude filter,
    // and the filter wins, since it is the reason the provider could not be used.
    const Case cases[] = {
        {"conflicting requests\nnothing provides dep1 needed by top1-1.0-1.noarch",
         ProblemKind::MissingDependency},
        {"package needsbase-1.0-1.noarch requires protobase >= 1.0, but none of the providers can "
         "be installed\npackage protobase-2.0-1.noarch is filtered out by exclude filtering",
         ProblemKind::Excluded},
        {"conflicting requests\npackage app-1.0-1.noarch is filtered out by modular filtering",
         ProblemKind::Excluded},
        {"package conflicta-1.0-1.noarch conflicts with conflictb provided by "
         "conflictb-1.0-1.noarch",
         ProblemKind::Conflict},
        {"problem with installed package demo-1.0-1.noarch\npackage replacer-1.0-1.noarch "
         "obsoletes demo provided by demo-1.0-1.noarch",
         ProblemKind::Conflict},
        {"cannot install both onlyone-1.0-1.noarch and onlyone-2.0-1.noarch",
         ProblemKind::Conflict},
        {"conflicting requests\npackage multiarch-1.0-1.aarch64 does not have a compatible "
         "architecture",
         ProblemKind::Architecture},
        {"foo-1.0-1.i386 has inferior architecture", ProblemKind::Architecture},
        {"The operation would result in removing the following protected packages: guard",
         ProblemKind::Protected},
        {"nothing provides requested nosuch", ProblemKind::MissingDependency},
        {"package a-1.0-1.noarch has constraint b < 2 conflicting with b-2.0-1.noarch",
         ProblemKind::Conflict},
        {"package a-1.0-1.noarch is excluded by strict repo priority", ProblemKind::Excluded},
        {"conflicting requests", ProblemKind::Other},
        {"package x-1.0-1.noarch is not installable", ProblemKind::Other},
        {"cannot prepare the transaction", ProblemKind::Other},
        // A sentence is the whole rule: its words inside another rule's
        // values are no rule of their own.
        {"package conflicts with-1.0-1.noarch does not exist", ProblemKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        EXPECT_EQ(resolver_problem_kind(c.problem, untranslated), c.kind);
        // The same English text under the French catalogue must give the same kind, so the
        // untranslated sentences have to be tried as well as the translated ones.
        EXPECT_EQ(resolver_problem_kind(c.problem, french), c.kind);
    }
}

TEST(ResolverProblems, KindsInTheCataloguesLanguage) {
    struct Case {
        const char* problem;
        ProblemKind kind;
    };
    // The same precedence holds in translation: the second case has both an unmet requirement and
    // an exclude filter and comes out as Excluded. The protected packages sentence ends in a
    // no-break space, a colon and the names, so it can only be matched by its beginning.
    const Case cases[] = {
        {"requêtes conflictuelles\nrien de fournit dep1 rendu nécessaire par top1-1.0-1.noarch",
         ProblemKind::MissingDependency},
        {"le paquet needsbase-1.0-1.noarch nécessite protobase >= 1.0, mais aucun fournisseur ne "
         "peut être installé\nle paquet protobase-2.0-1.noarch a été filtré en excluant le "
         "filtrage",
         ProblemKind::Excluded},
        {"le paquet conflicta-1.0-1.noarch est en conflit avec conflictb fourni par "
         "conflictb-1.0-1.noarch",
         ProblemKind::Conflict},
        {"L’opération résulterait en la suppression des packages protégés suivants\u00a0: guard",
         ProblemKind::Protected},
        {"requêtes conflictuelles", ProblemKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        EXPECT_EQ(resolver_problem_kind(c.problem, french), c.kind);
    }
}

// The library's own catalogue under real locales, which a machine may not
// have: disabled here, run by the end-to-end tests in a sandbox that has
// them made (test_resolver_locales.py).
TEST(ResolverProblemsInALocale, DISABLED_TheLibrarysCatalogue) {
    // Called with null, setlocale only reports the current locale. The result is copied because a
    // later setlocale call may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // The locale belongs to the whole process, and a failed ASSERT returns from the test at once.
    // Restoring it in a destructor covers those early exits too, so later tests do not run in
    // German or French.
    struct Restore {
        std::string locale;
        ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
    } restore{before};
    for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(locale);
        // setlocale returns null when the locale is not installed and leaves the current one in
        // force.
        ASSERT_TRUE(std::setlocale(LC_ALL, locale)) << locale << " is not on this machine";
        const Catalogue catalogue = library_catalogue();
        const std::string words = catalogue("nothing provides %s needed by %s");
        // A lookup that returns its own argument has found no translation. Without this check the
        // rest would pass on English text and prove nothing about the locale.
        ASSERT_NE(words, "nothing provides %s needed by %s") << "no catalogue for " << locale;
        // The sentence as the library fills it in.
        std::string rule = words;
        // Each call fills the first %s still left, so the two lines must stay in this order: dep1
        // is what is missing, top1 is what needs it. This relies on the translation using plain %s
        // in the same order as the English; if none were found, replace would throw out_of_range.
        rule.replace(rule.find("%s"), 2, "dep1");
        rule.replace(rule.find("%s"), 2, "top1-1.0-1.noarch");
        std::string header = catalogue(" Problem: %s\n");
        header.replace(header.find("%s"), 2, catalogue("conflicting requests"));
        // The heading stays in English here, while the problem line and the rule are in the
        // locale's language. The problem line is expected to bring its own line feed from the
        // catalogue sentence, so the rule starts on a new line.
        const std::string message =
            "Could not depsolve transaction; 1 problem detected:\n" + header + "  - " + rule;
        // No catalogue is passed, so the default one has to follow the locale set in this round of
        // the loop.
        const std::vector<Problem> problems = resolver_problems(message);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].kind, ProblemKind::MissingDependency);
        EXPECT_EQ(problems[0].text, catalogue("conflicting requests") + "\n" + rule);
    }
}

}  // namespace
}  // namespace sorvik
