/*
 * The admission rules on their own: the budget of wrong passwords as
 * checks take, spend and give back its units, and the place that gives way
 * when every pending place is taken.
 */
#include "session/admission.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/status.h"

namespace
{

using Clock = std::chrono::steady_clock;

struct AdmissionFree
{
    void operator()(OruAdmission* admission) const { OruAdmission_Free(admission); }
};
using Admission = std::unique_ptr<OruAdmission, AdmissionFree>;

/* Spends the whole budget on wrong passwords of guessers that never logged
 * in, each from an address of its own. */
void SpendAll(OruAdmission* admission)
{
    for (uint32_t i = 0; i < ORU_SERVER_GUESS_BUDGET; i++)
    {
        const std::string guesser = "192.0.2." + std::to_string(i);
        bool taken = false;
        ASSERT_EQ(0u, OruAdmission_TakeCheck(admission, guesser, &taken));
        ASSERT_TRUE(taken);
        OruAdmission_Checked(admission, guesser, true, taken);
    }
}

} // namespace

// Checks that take a unit and prove right give it back: any number of them,
// one after another or all at once, leave the budget whole; every unit
// taken by a check that runs is out until it is settled, and a proof
// arriving meanwhile is refused without counting against its guesser.
TEST(Admission, RightPasswordsGiveTheirUnitsBack)
{
    Admission admission(OruAdmission_New());
    ASSERT_TRUE(admission);
    std::vector<std::string> running;
    for (uint32_t i = 0; i < ORU_SERVER_GUESS_BUDGET; i++)
    {
        running.push_back("198.51.100." + std::to_string(i));
        bool taken = false;
        ASSERT_EQ(0u, OruAdmission_TakeCheck(admission.get(), running.back(), &taken));
        EXPECT_TRUE(taken);
    }
    bool taken = true;
    EXPECT_EQ(NSTATUS_AUTH_INVALID_LOGON_HOURS,
              OruAdmission_TakeCheck(admission.get(), "203.0.113.1", &taken));
    EXPECT_FALSE(taken);
    /* Only held, not spent: no failure of the one refused. */
    EXPECT_EQ(0, OruAdmission_WaitLeft(admission.get(), "203.0.113.1"));
    for (const std::string& guesser : running)
        OruAdmission_Checked(admission.get(), guesser, false, true);
    SpendAll(admission.get());
}

// Once wrong passwords have spent the budget, a proof of a stranger is
// refused unchecked and counts as a failure of its own, past the free ones
// making it wait; one that logged in before may still check, without
// taking a unit; one in its wait is refused with the plain failure. The
// viewer without id, which every fallen-back viewer shares, is never known.
TEST(Admission, SpentBudgetRefusesStrangersOnly)
{
    Admission admission(OruAdmission_New());
    ASSERT_TRUE(admission);
    OruAdmission_LoggedIn(admission.get(), "viewer alice");
    OruAdmission_LoggedIn(admission.get(), "viewer " ORU_ADMISSION_VIEWER_WITHOUT_ID);
    SpendAll(admission.get());
    struct Case
    {
        const char* guesser;
        uint32_t status;
    };
    const Case cases[] = {
        {"203.0.113.9", NSTATUS_AUTH_INVALID_LOGON_HOURS},
        {"viewer bob", NSTATUS_AUTH_INVALID_LOGON_HOURS},
        {"viewer " ORU_ADMISSION_VIEWER_WITHOUT_ID, NSTATUS_AUTH_INVALID_LOGON_HOURS},
        {"viewer alice", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.guesser);
        EXPECT_EQ(c.status, OruAdmission_RefusalNow(admission.get(), c.guesser));
        bool taken = true;
        EXPECT_EQ(c.status, OruAdmission_TakeCheck(admission.get(), c.guesser, &taken));
        EXPECT_FALSE(taken);
    }
    for (uint32_t i = 1; i < ORU_SERVER_GUESS_FREE; i++)
    {
        bool taken = false;
        EXPECT_EQ(NSTATUS_AUTH_INVALID_LOGON_HOURS,
                  OruAdmission_TakeCheck(admission.get(), "203.0.113.9", &taken));
    }
    EXPECT_EQ(0, OruAdmission_WaitLeft(admission.get(), "203.0.113.9"));
    bool taken = false;
    EXPECT_EQ(NSTATUS_AUTH_INVALID_LOGON_HOURS,
              OruAdmission_TakeCheck(admission.get(), "203.0.113.9", &taken));
    EXPECT_GT(OruAdmission_WaitLeft(admission.get(), "203.0.113.9"), 0);
    /* Checked wrong passwords make it wait long: its proofs meanwhile get
     * the plain failure. */
    OruAdmission_RecordFailures(admission.get(), "203.0.113.9", 8, true);
    EXPECT_EQ(NSTATUS_AUTH_FAILURE, OruAdmission_TakeCheck(admission.get(), "203.0.113.9", &taken));
    EXPECT_EQ(NSTATUS_AUTH_FAILURE, OruAdmission_RefusalNow(admission.get(), "203.0.113.9"));
}

// The place that gives way when every place is taken, and none when the
// rules give none.
TEST(Admission, PlaceToFree)
{
    Admission admission(OruAdmission_New());
    ASSERT_TRUE(admission);
    OruAdmission_LoggedIn(admission.get(), "192.0.2.1");
    const Clock::time_point now = Clock::now();
    const auto ago = [&](int ms) { return now - std::chrono::milliseconds(ms); };
    const int stale = static_cast<int>(ORU_SERVER_PENDING_STALE);
    struct Case
    {
        const char* name;
        std::vector<OruAdmissionPlace> places;
        std::string source;
        ptrdiff_t expected;
    };
    const Case cases[] = {
        {"the address holding the most, its longest idle",
         {{"a", ago(10), false},
          {"a", ago(30), false},
          {"a", ago(20), false},
          {"b", ago(99), false}},
         "b",
         1},
        {"never one in a step",
         {{"a", ago(10), false}, {"a", ago(30), true}, {"a", ago(20), false}},
         "c",
         2},
        {"one each: a newcomer waits for a stale place",
         {{"a", ago(10), false}, {"b", ago(20), false}},
         "c",
         -1},
        {"one each: a stale place goes to a newcomer",
         {{"a", ago(10), false}, {"b", ago(stale + 1000), false}},
         "c",
         1},
        {"one each: a stranger newcomer leaves fresh places alone",
         {{"192.0.2.1", ago(50), false}, {"b", ago(10), false}, {"", ago(90), false}},
         "192.0.2.2",
         -1},
        {"one each: brokered places are not taken for a newcomer",
         {{"a", ago(10), false}, {"", ago(stale + 1000), false}},
         "c",
         -1},
        {"one already held: no newcomer",
         {{"a", ago(10), false}, {"c", ago(stale + 1000), false}},
         "c",
         -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, OruAdmission_PlaceToFree(admission.get(), c.places, c.source));
    }
    /* A newcomer that logged in before takes the longest-idle place of an
     * address that never did, at once. */
    OruAdmission_LoggedIn(admission.get(), "192.0.2.2");
    EXPECT_EQ(1, OruAdmission_PlaceToFree(
                     admission.get(),
                     {{"192.0.2.1", ago(50), false}, {"b", ago(10), false}, {"", ago(90), false}},
                     "192.0.2.2"));
}
