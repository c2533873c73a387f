// The automatic choice policies: which candidate and date they pick, and how many numbers
// they take from the platform generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "clock.hpp"
#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "engine.hpp"

namespace {

const QUN::Time MAX = QUN::Time::MAX;
const QUN::Time MIN = QUN::Time::MIN;

QUN::Time ms(long long v) { return QUN::Time(v * 1000); }

// The first numbers of the generator after srand(seed).
std::vector<int> draws(unsigned seed, int n) {
  std::srand(seed);
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(std::rand());
  return out;
}

double uniform(int r) { return r * std::ldexp(1.0, -31); }

// Candidates are interactions of one legal connector; a null window means unconstrained.
struct Window {
  QUN::Time low, high;
  Urgency urgency;
};

// Lets a test run one choice on a prepared step.
template <class Policy>
class Harness : public Policy {
 public:
  Harness(Compound& root, LogicalClock& clock, Filter& semantics, Filter& scheduler,
          std::ostream& out)
      : Policy(root, clock, semantics, scheduler, false, 0, out, 1, 40000) {}

  // Filters the candidates at now, as a step of the run loop does, then chooses.
  void step(const QUN::Time& now) {
    this->wait().setLow(now);
    this->wait().setHigh(MAX);
    this->semantics().filter(this->interactions(), this->wait());
    this->scheduler().filter(this->interactions(), this->wait());
    this->choose();
  }
  using Policy::choice;
  using Policy::interactions;
  using Policy::time;
  using Policy::wait;
};

class PolicyTest : public ::testing::Test {
 protected:
  PolicyTest() : root("top", nullptr), simu("simu"), logical("logical", simu), connector("c", nullptr, false) {}

  void candidates(const std::vector<Window>& windows) {
    Interaction** tail = &connector.mFeasibleInter;
    for (const Window& w : windows) {
      auto i = std::make_unique<Interaction>(&connector, BitVector(static_cast<int>(all.size())));
      i->mConstraint = new Constraint(nullptr, w.low, w.high, w.urgency);
      *tail = i.get();
      tail = &i->mNext;
      all.push_back(std::move(i));
    }
    *tail = nullptr;
    connector.mNext = nullptr;
  }

  template <class Policy>
  std::unique_ptr<Harness<Policy>> policy(Filter& scheduler) {
    auto h = std::make_unique<Harness<Policy>>(root, logical, semantics, scheduler, out);
    h->interactions().initialize(all.empty() ? nullptr : &connector, nullptr);
    return h;
  }

  Compound root;
  SimuClock simu;
  LogicalClock logical;
  Connector connector;
  std::vector<std::unique_ptr<Interaction>> all;
  StandardSemantics semantics;
  EDFScheduler edf;
  EmptyScheduler empty;
  std::ostringstream out;
};

TEST_F(PolicyTest, StandardSingleCandidateStillDraws) {
  candidates({{ms(5), ms(9), DELAYABLE}});
  auto p = policy<StandardExecuter>(edf);
  const std::vector<int> r = draws(42, 2);
  std::srand(42);
  p->step(ms(1));
  EXPECT_EQ(p->choice(), all[0].get());
  EXPECT_EQ(p->time(), ms(5));
  EXPECT_EQ(std::rand(), r[1]) << "exactly one number is drawn";
}

TEST_F(PolicyTest, StandardNothingLeftDrawsNothing) {
  candidates({{0, ms(2), LAZY}});
  auto p = policy<StandardExecuter>(edf);
  const std::vector<int> r = draws(7, 1);
  std::srand(7);
  p->step(ms(3));  // the only window has closed
  EXPECT_EQ(p->choice(), nullptr);
  EXPECT_EQ(p->time(), ms(3));
  EXPECT_EQ(std::rand(), r[0]) << "no number is drawn";
}

TEST_F(PolicyTest, StandardUniformIndexAmongTies) {
  candidates({{0, ms(10), DELAYABLE}, {0, ms(10), DELAYABLE}, {0, ms(10), DELAYABLE}});
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    auto p = policy<StandardExecuter>(edf);
    const std::vector<int> r = draws(seed, 1);
    std::srand(seed);
    p->step(ms(2));
    const unsigned index = static_cast<unsigned>(3 * uniform(r[0]));
    EXPECT_EQ(p->choice(), all[index].get()) << seed;
    EXPECT_EQ(p->time(), ms(2));
    for (auto& i : all) i->mMark = 0;
  }
}

TEST_F(PolicyTest, RandomDrawsTheDateThenTheCandidate) {
  candidates({{0, MAX, LAZY}, {ms(4), ms(10), DELAYABLE}});
  auto p = policy<RandomExecuter>(empty);
  const std::vector<int> r = draws(3, 3);
  std::srand(3);
  p->step(0);
  const QUN::Time at(static_cast<long long>(uniform(r[0]) * 10000.0));
  EXPECT_EQ(p->wait().low(), at);
  // From the drawn date, both are still possible when it is before 10 ms.
  const unsigned index = static_cast<unsigned>(2 * uniform(r[1]));
  ASSERT_NE(p->choice(), nullptr);
  EXPECT_EQ(p->choice(), all[index].get());
  EXPECT_EQ(p->time(), all[index]->next(at));
  EXPECT_EQ(std::rand(), r[2]) << "two numbers per step";
}

TEST_F(PolicyTest, RandomWithoutRoomDrawsNow) {
  candidates({{ms(2), ms(8), EAGER}});
  auto p = policy<RandomExecuter>(empty);
  std::srand(9);
  p->step(ms(5));
  EXPECT_EQ(p->wait().low(), ms(5));
  EXPECT_EQ(p->choice(), all[0].get());
  EXPECT_EQ(p->time(), ms(5));
}

// Without any deadline the first draw almost always lands after a closing lazy window; the
// date is then drawn again, with the same number, among the dates that still allow a step.
TEST_F(PolicyTest, RandomKeepsTheDateWhereSomethingCanHappen) {
  candidates({{ms(1), ms(3), LAZY}, {ms(2), ms(6), LAZY}});
  for (unsigned seed = 1; seed <= 20; ++seed) {
    auto p = policy<RandomExecuter>(empty);
    const std::vector<int> r = draws(seed, 3);
    std::srand(seed);
    p->step(0);
    ASSERT_NE(p->choice(), nullptr) << seed;
    const QUN::Time first(static_cast<long long>(uniform(r[0]) * static_cast<double>(MAX)));
    const QUN::Time expected =
        first <= ms(6) ? first : QUN::Time(static_cast<long long>(uniform(r[0]) * 6001.0));
    EXPECT_EQ(p->wait().low(), expected) << seed;
    EXPECT_LE(p->time(), ms(6));
    EXPECT_EQ(std::rand(), r[2]) << "still two numbers per step";
    for (auto& i : all) i->mMark = 0;
  }
}

}  // namespace
