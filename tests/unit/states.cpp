// State trees, state texts, the observer flags and the state-text helpers.
#include "states.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "component.hpp"
#include "scheduler.hpp"

namespace {

Leaf* leaf(const char* text) { return new Leaf(new Atomleaf(text)); }

Nonleaf* node(std::vector<Node*> children) {
  Nonleaf* n = new Nonleaf(static_cast<int>(children.size()));
  for (size_t i = 0; i < children.size(); ++i) n->setChild(children[i], static_cast<int>(i));
  return n;
}

std::string printed(const Node& n) {
  const char* t = n.printNode();
  std::string s(t);
  std::free(const_cast<char*>(t));
  return s;
}

// An atom whose whole state is one text.
class TextAtom : public Atom {
 public:
  // Keeps the pointer, not a copy: the text must outlive the atom. Null makes an atom that has no
  // state to give.
  TextAtom(const char* name, const Compound* holder, const char* text)
      : Atom(name, holder), mText(text) {}
  Node* getState() override {
    if (mText == nullptr) return nullptr;
    return new Leaf(new Atomleaf(mText));
  }
  void setState(Node* s) override {
    // A null state is recorded as "<null>", so a test can tell it from setState() not having been
    // called, which leaves the string empty.
    restored = s ? static_cast<Leaf*>(s)->getAleaf()->getVal() : std::string("<null>");
  }
  void execute(Port*) override {}
  const char* mText;
  std::string restored;
};

// Taking a snapshot raises these globals, so they are cleared before each test and again after it,
// to keep a raised flag or a pointer into a freed snapshot from reaching the next test.
class Flags : public ::testing::Test {
 protected:
  void SetUp() override {
    global_prune = global_error = false;
    faulty_leaf = nullptr;
  }
  void TearDown() override { SetUp(); }
};

}  // namespace

// Joining adds no separator and a node without children adds nothing, so three different shapes
// give "abc". Equal text therefore does not mean equal trees; see Tree.CompareEqualsAndCopy.
TEST(StateText, ConcatenatesLeavesDepthFirstSoSplitsDoNotMatter) {
  std::unique_ptr<Node> a(node({leaf("a"), leaf("bc")}));
  std::unique_ptr<Node> b(node({leaf("ab"), leaf("c")}));
  std::unique_ptr<Node> deep(node({node({leaf("a")}), node({}), node({leaf("b"), leaf("c")})}));
  EXPECT_EQ(printed(*a), "abc");
  EXPECT_EQ(printed(*b), "abc");
  EXPECT_EQ(printed(*deep), "abc");
  EXPECT_EQ(a->text(), "abc");
}

TEST(StateText, IsNeverTruncated) {
  std::string big(30000, 'x');
  big += "end";
  std::unique_ptr<Node> n(node({leaf(big.c_str()), leaf("!")}));
  EXPECT_EQ(printed(*n), big + "!");
}

TEST(StateText, NullChildIsReportedAndSkipped) {
  std::unique_ptr<Nonleaf> n(new Nonleaf(3));
  n->setChild(leaf("a"), 0);
  n->setChild(leaf("b"), 2);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(printed(*n), "ab");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "at least a library is not generated with explore option\n");
}

TEST(Tree, CompareEqualsAndCopy) {
  std::unique_ptr<Node> t(node({node({leaf("a"), leaf("b")}), leaf("c")}));
  // copy() carries the index over but starts the outTrans() count at 0.
  t->setIndex(7);
  t->incrOutTrans();
  std::unique_ptr<Node> c(t->copy());
  EXPECT_EQ(c->getIndex(), 7u);
  EXPECT_EQ(c->outTrans(), 0);
  EXPECT_EQ(c->compare(t.get()), 0);
  EXPECT_TRUE(c->equals(t.get()));
  // Deep copy: changing the copy leaves the source alone.
  Leaf* l = static_cast<Nonleaf*>(c.get())->getLeaf(1);
  l->getAleaf()->setVal("z");
  EXPECT_EQ(printed(*t), "abc");
  EXPECT_EQ(printed(*c), "azc");
  // compare() says 0 for equal and 1 for different; it gives no order, since "a" against "b" below
  // is 1 where strcmp would be negative.
  EXPECT_EQ(c->compare(t.get()), 1);
  EXPECT_FALSE(c->equals(t.get()));

  struct Case {
    Node* x;
    Node* y;
    int cmp;
    bool eq;
  } cases[] = {
      {leaf("a"), leaf("a"), 0, true},
      {leaf("a"), leaf("b"), 1, false},
      {leaf("a"), node({leaf("a")}), 1, false},
      {node({leaf("a")}), leaf("a"), 1, false},
      {node({}), node({}), 0, true},
      {node({leaf("a")}), node({leaf("a"), leaf("")}), 1, false},
      // Same text, different shape: different trees.
      {node({leaf("ab")}), node({leaf("a"), leaf("b")}), 1, false},
  };
  for (auto& k : cases) {
    EXPECT_EQ(k.x->compare(k.y), k.cmp) << printed(*k.x) << " vs " << printed(*k.y);
    EXPECT_EQ(k.x->equals(k.y), k.eq) << printed(*k.x) << " vs " << printed(*k.y);
    delete k.x;
    delete k.y;
  }
}

TEST(Tree, CopyKeepsNullSlots) {
  std::unique_ptr<Nonleaf> n(new Nonleaf(2));
  n->setChild(leaf("a"), 1);
  std::unique_ptr<Nonleaf> c(static_cast<Nonleaf*>(n->copy()));
  EXPECT_EQ(c->getChild(0), nullptr);
  ASSERT_NE(c->getChild(1), nullptr);
  EXPECT_NE(c->getChild(1), n->getChild(1));
  EXPECT_EQ(c->compare(n.get()), 0);
}

TEST(Tree, LeavesByPosition) {
  Leaf* l0 = leaf("0");
  Leaf* l1 = leaf("1");
  Leaf* l2 = leaf("2");
  Leaf* l3 = leaf("3");
  // Leaves are numbered from 0, depth first and left to right; the empty node takes no number, so
  // l2 is leaf 2 and l3, two levels further down, leaf 3. Positions outside 0 to 3 give null.
  std::unique_ptr<Nonleaf> t(node({node({l0, l1}), node({}), l2, node({node({l3})})}));
  EXPECT_EQ(t->getNumLeaf(), 4);
  Leaf* expected[] = {l0, l1, l2, l3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t->getLeaf(i), expected[i]) << i;
  EXPECT_EQ(t->getLeaf(4), nullptr);
  EXPECT_EQ(t->getLeaf(-1), nullptr);
  EXPECT_EQ(l2->getNumLeaf(), 1);
  EXPECT_EQ(l2->getLeaf(0), l2);
  EXPECT_EQ(l2->getLeaf(1), nullptr);
}

TEST(Tree, Hashes) {
  std::unique_ptr<Node> ab(node({leaf("a"), leaf("b")}));
  // Each child's hash is weighted by its position counted from 1, and the sum is reduced by the
  // size again: 23 % 10 = 3.
  EXPECT_EQ(ab->hash(10), 3u);  // (97 % 10) * 1 + (98 % 10) * 2 = 23
  // A leaf hashes by its first character alone: "abc" gives 97 for 'a', and an empty text gives 0.
  // The values for bytes above 0x7f hold where plain char is signed: 0x80 is -128, widened to
  // 4294967168, and that modulo 100 is 68.
  struct Case {
    const char* text;
    unsigned int size;
    unsigned int hash;
  } cases[] = {
      {"a", 10, 7},
      {"abc", 1000, 97},
      {"", 10, 0},
      {"\xff", 1u << 31, 0x7fffffffu},  // -1 widened to 0xffffffff
      {"\x80", 100, 4294967168u % 100},
  };
  for (auto& k : cases) {
    Leaf l(new Atomleaf(k.text));
    EXPECT_EQ(l.hash(k.size), k.hash) << k.text;
    EXPECT_EQ(l.getAleaf()->hash(k.size), k.hash) << k.text;
  }
  std::unique_ptr<Node> none(node({}));
  EXPECT_EQ(none->hash(7), 0u);
}

TEST(Atomleaf, OwnsItsText) {
  char text[] = "abc";
  Atomleaf a(text);
  text[0] = 'x';
  EXPECT_STREQ(a.getVal(), "abc");
  Atomleaf b(a);
  EXPECT_NE(b.getVal(), a.getVal());
  EXPECT_EQ(a.compare(&b), 0);
  // The new text may be the atom's own buffer, so setVal() must copy it before letting go of the
  // old one.
  a.setVal(a.getVal());  // self-assignment of the text
  EXPECT_STREQ(a.getVal(), "abc");
  b.setVal("abd");
  EXPECT_EQ(a.compare(&b), 1);
  std::unique_ptr<Atomleaf> c(b.copy());
  EXPECT_STREQ(c->getVal(), "abd");
  Atomleaf empty;
  EXPECT_EQ(empty.getVal(), nullptr);
  Leaf l(new Atomleaf("x"));
  l.setAleaf(new Atomleaf("y"));
  EXPECT_STREQ(l.getAleaf()->getVal(), "y");
}

TEST(Writers, AppendFieldsInTheirFormats) {
  char buf[128] = "";
  setStatePlace(buf, "idle", true);
  setVariableState(buf, "n", 5);
  // The names "idle" and "n" are not written. A place writes its letter and then a comma, a number
  // writes a comma and then its value, so "T," and ",5" leave an empty field between them.
  EXPECT_STREQ(buf, "T,,5");
  setVariableState(buf, "r", 1.5f);
  setVariableState(buf, "b", false);
  setStatePlace(buf, "busy", false);
  setVariableState(buf, "s", "raw");
  setVariableState(buf, "m", -12);
  // The bool adds ",F", the place "F,", and a string variable its bare text, which is why the two
  // letters touch and raw needs no comma of its own.
  EXPECT_STREQ(buf, "T,,5,1.500000,FF,raw,-12");

  std::string s;
  setStatePlace(s, "idle", true);
  setVariableState(s, "n", 5);
  setVariableState(s, "r", 1.5f);
  setVariableState(s, "b", false);
  setStatePlace(s, "busy", false);
  setVariableState(s, "s", "raw");
  setVariableState(s, "m", -12);
  EXPECT_EQ(s, buf);

  // A large real needs more than the usual twenty characters and is written whole.
  std::string big;
  // 1e30 as a float is not exactly 10 to the 30th, so the test checks both ends and the length: a
  // comma, 31 digits and ".000000" make 39 characters.
  setVariableState(big, "r", 1e30f);
  EXPECT_EQ(big.substr(0, 2), ",1");
  EXPECT_EQ(big.substr(big.size() - 7), ".000000");
  EXPECT_GT(big.size(), 30u);
}

TEST(Reader, TokensAndEnd) {
  char text[] = "x,,y";
  char* cur = text;
  // Unlike strtok, an empty field is returned as an empty token. Each token is a separate string
  // that the caller frees, and cur moves past the separator; null means the cursor is on the
  // terminator, here text + 4.
  const char* expected[] = {"x", "", "y"};
  for (const char* e : expected) {
    char* t = qun_strtok(cur, ',', 20);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, e);
    std::free(t);
  }
  EXPECT_EQ(qun_strtok(cur, ',', 20), nullptr);
  EXPECT_EQ(cur, text + 4);

  char empty[] = "";
  cur = empty;
  EXPECT_EQ(qun_strtok(cur, ',', 20), nullptr);
  EXPECT_EQ(cur, empty);

  // A separator at the very end opens no further field: after "a" the reader returns null, not an
  // empty token.
  char trailing[] = "a,";
  cur = trailing;
  std::free(qun_strtok(cur, ',', 20));
  EXPECT_EQ(qun_strtok(cur, ',', 20), nullptr);
}

TEST(Reader, LongTokenIsReturnedWholeWhateverSize) {
  std::string field(100, 'q');
  std::string text = field + ",next";
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  // The size does not cut a token, even at 0. Each round reads the same buffer again, so the
  // reader must also leave the separators in place.
  for (int size : {0, 1, 5, 20}) {
    char* cur = buf.data();
    char* t = qun_strtok(cur, ',', size);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), field) << size;
    std::free(t);
    EXPECT_STREQ(cur, "next") << size;
  }
}

TEST(Reader, TypedFields) {
  // A field is consumed whole even when it holds no number: abc gives 0 and the cursor still lands
  // on the next field. The trailing comma puts the cursor on the terminator after T.
  char text[] = " 42,-7,abc,,3.25,x,F,T,";
  char* cur = text;
  EXPECT_EQ(getIntVariableState(cur), 42);
  EXPECT_EQ(getIntVariableState(cur), -7);
  EXPECT_EQ(getIntVariableState(cur), 0);  // not a number
  EXPECT_EQ(getIntVariableState(cur), 0);  // empty field
  EXPECT_FLOAT_EQ(getFloatVariableState(cur), 3.25f);
  EXPECT_FLOAT_EQ(getFloatVariableState(cur), 0.0f);
  EXPECT_FALSE(getBoolVariableState(cur));
  EXPECT_TRUE(getBoolVariableState(cur));
  EXPECT_EQ(*cur, '\0');
  // At the end of the text: neutral values, cursor stays on the terminator.
  EXPECT_EQ(getIntVariableState(cur), 0);
  EXPECT_FLOAT_EQ(getFloatVariableState(cur), 0.0f);
  // For a bool the neutral value at the end is true, in line with X, which also reads as true in
  // BoolLetters.
  EXPECT_TRUE(getBoolVariableState(cur));
  EXPECT_EQ(getVariableState(cur), nullptr);
  EXPECT_EQ(cur, text + std::strlen(text));
}

TEST(Reader, BoolLetters) {
  // The cursor moves over the letter and over one separator if there is one: 2 for "F,", 1 for a
  // bare "T", and 0 at the end of the text.
  struct Case {
    const char* text;
    bool value;
    size_t moved;
  } cases[] = {{"F,", false, 2}, {"X,", true, 2}, {"T", true, 1}, {"F", false, 1}, {"", true, 0}};
  for (auto& k : cases) {
    std::vector<char> buf(k.text, k.text + std::strlen(k.text) + 1);
    char* cur = buf.data();
    EXPECT_EQ(getBoolVariableState(cur), k.value) << k.text;
    EXPECT_EQ(static_cast<size_t>(cur - buf.data()), k.moved) << k.text;
  }
}

// The integer field is read and written without the C library's formatting; its results
// must stay those of strtol on the field and of ",%d".
TEST(Reader, IntegerFieldsReadAsStrtolReadsThem) {
  const char* fields[] = {"0",     "7",           "-7",         "+12",        "  42",
                          "\t-3x", "12abc",       "abc",        "",           "-",
                          "+",     "2147483647",  "2147483648", "-2147483648", "-2147483649",
                          "4294967301", "99999999999999999999", "-99999999999999999999",
                          "9223372036854775807", "9223372036854775808", " -0", "1 2"};
  for (const char* f : fields) {
    std::string text = std::string(f) + ",9";
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    char* cur = buf.data();
    // The value is narrowed from long to int. With a 64-bit long, 4294967301 is 2^32 + 5 and reads
    // as 5, while 99999999999999999999 is capped at the largest long, whose low 32 bits give -1.
    const int expected = static_cast<int>(std::strtol(f, nullptr, 10));
    EXPECT_EQ(getIntVariableState(cur), expected) << '"' << f << '"';
    EXPECT_EQ(std::string(cur), "9") << '"' << f << '"';
    EXPECT_EQ(getIntVariableState(cur), 9) << '"' << f << '"';
    EXPECT_EQ(*cur, '\0');
    EXPECT_EQ(getIntVariableState(cur), 0);  // at the end: nothing read, cursor kept
    EXPECT_EQ(*cur, '\0');
  }
}

TEST(Writers, IntegersAsPrintfWritesThem) {
  // The smallest int is spelled as a subtraction because 2147483648 does not fit an int. For the
  // same reason a writer cannot simply negate that value as an int and print its digits.
  const int values[] = {0, 1, -1, 9, 10, -10, 123456789, 2147483647, -2147483647 - 1};
  for (int v : values) {
    char expected[32];
    std::snprintf(expected, sizeof expected, ",%d", v);
    std::string s = "T,";
    setVariableState(s, "v", v);
    EXPECT_EQ(s, std::string("T,") + expected);
    char buf[64] = "F,";
    setVariableState(buf, "v", v);
    EXPECT_EQ(std::string(buf), std::string("F,") + expected);
  }
}

TEST(Reader, RoundTripOfWriters) {
  std::string s;
  setStatePlace(s, "p", true);
  setVariableState(s, "i", 12345);
  setVariableState(s, "f", -2.5f);
  setVariableState(s, "b", true);
  // A string variable brings no comma of its own, so it is added by hand. The full text becomes
  // T,,12345,-2.500000,T,word.
  s += ",";
  setVariableState(s, "t", "word");
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  char* cur = buf.data();
  EXPECT_TRUE(getBoolVariableState(cur));
  EXPECT_EQ(getIntVariableState(cur), 0);  // the empty field between "T," and ",12345"
  EXPECT_EQ(getIntVariableState(cur), 12345);
  EXPECT_FLOAT_EQ(getFloatVariableState(cur), -2.5f);
  EXPECT_TRUE(getBoolVariableState(cur));
  char* w = getVariableState(cur);
  EXPECT_STREQ(w, "word");
  std::free(w);
}

TEST_F(Flags, SnapshotRaisesObserverFlags) {
  // The words are found anywhere in a text, in capitals only. A leaf holding both raises just the
  // prune flag, and with several flagged leaves the last one becomes faulty_leaf: ERROR, b, ERROR!
  // gives index 2.
  struct Case {
    std::vector<const char*> texts;
    bool prune;
    bool error;
    int faulty;  // index of the flagged atom, -1 for none
  } cases[] = {
      {{"a", "b"}, false, false, -1},
      {{"PRUNE ERROR", "b"}, true, false, 0},
      {{"x PRUNE", "ERROR y", "z"}, true, true, 1},
      {{"ERROR", "PRUNE"}, true, true, 1},
      {{"error", "Prune"}, false, false, -1},
      {{"ERROR", "b", "ERROR!"}, false, true, 2},
  };
  for (auto& k : cases) {
    // faulty_leaf points into the snapshot of the row, which is freed at the end of the loop body,
    // so each row starts from cleared globals.
    SetUp();
    Compound top("top", nullptr);
    for (size_t i = 0; i < k.texts.size(); ++i)
      top.mComponents.add(new TextAtom(("a" + std::to_string(i)).c_str(), &top, k.texts[i]));
    std::unique_ptr<Node> s(top.getState());
    EXPECT_EQ(global_prune, k.prune) << k.texts[0];
    EXPECT_EQ(global_error, k.error) << k.texts[0];
    EXPECT_EQ(faulty_leaf, k.faulty < 0 ? nullptr : s->getLeaf(k.faulty)) << k.texts[0];
    EXPECT_EQ(s->outTrans(), 0);
    EXPECT_EQ(s->getIndex(), 0u);
  }
}

TEST_F(Flags, NestedCompoundsAndRestore) {
  Compound top("top", nullptr);
  Compound* sub = new Compound("sub", &top);
  TextAtom* a = new TextAtom("a", &top, "A,");
  TextAtom* b = new TextAtom("b", sub, "PRUNE");
  // c has no text, so its getState() returns null and leaves an empty slot in the tree, while b
  // before it is leaf 1.
  TextAtom* c = new TextAtom("c", sub, nullptr);
  top.mComponents.add(a);
  top.mComponents.add(sub);
  sub->mComponents.add(b);
  sub->mComponents.add(c);
  std::unique_ptr<Node> s(top.getState());
  EXPECT_TRUE(global_prune);
  EXPECT_EQ(faulty_leaf, s->getLeaf(1));
  ASSERT_FALSE(s->isLeaf());
  Nonleaf* root = static_cast<Nonleaf*>(s.get());
  ASSERT_EQ(root->getNumChild(), 2);
  EXPECT_EQ(static_cast<Nonleaf*>(root->getChild(1))->getChild(1), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s->text(), "A,PRUNE");
  ::testing::internal::GetCapturedStderr();

  // Editing the snapshot before restoring proves that the atoms get the tree's content and not
  // their own old text; the null slot reaches c as a null state.
  static_cast<Leaf*>(root->getChild(0))->getAleaf()->setVal("A2");
  top.setState(s.get());
  EXPECT_EQ(a->restored, "A2");
  EXPECT_EQ(b->restored, "PRUNE");
  EXPECT_EQ(c->restored, "<null>");
}

TEST(Observer, ClassifiesByFirstFlaggedLeaf) {
  // 0 is no flag, 1 is ERROR and 2 is PRUNE. The first flagged leaf decides here, so PRUNE, ERROR
  // gives 2, whereas a snapshot's faulty_leaf goes to the last flagged one.
  struct Case {
    std::vector<const char*> texts;
    int expected;
  } cases[] = {
      {{"a", "b"}, 0},
      {{"a", "xERRORx"}, 1},
      {{"PRUNE", "ERROR"}, 2},
      {{"ERROR", "PRUNE"}, 1},
      {{"PRUNE ERROR"}, 1},  // each leaf is tested for ERROR first
  };
  Compound top("top", nullptr);
  Scheduler sched(&top, 0, false, 1, 0, 0);
  for (auto& k : cases) {
    std::vector<Node*> leaves;
    for (const char* t : k.texts) leaves.push_back(leaf(t));
    std::unique_ptr<Node> n(node({node(leaves)}));
    EXPECT_EQ(sched.ObserverState(n.get()), k.expected) << k.texts[0];
  }
}

TEST(StateList, IterOperations) {
  std::unique_ptr<Node> s1(leaf("1"));
  std::unique_ptr<Node> s2(leaf("2"));
  std::unique_ptr<Node> s3(leaf("3"));
  std::unique_ptr<Node> s3b(leaf("3"));
  StateNodeIter it(nullptr);
  EXPECT_TRUE(it.empty());
  EXPECT_TRUE(it.end());
  EXPECT_EQ(it.popHead(), nullptr);
  it.addTail(new StateNode(s2.get()));
  it.addHead(new StateNode(s1.get()));
  it.addTail(new StateNode(s3.get()));
  int pos = -1;
  StateNode probe(s3b.get());
  // The search compares contents: s3b is another node with the text of s3, and s3 is what is
  // found. pos is the index, 2, or the length of the list, 3, when nothing matches.
  StateNode* found = it.isPresent(&probe, pos);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->getState(), s3.get());
  EXPECT_EQ(pos, 2);
  StateNode missing(nullptr);
  std::unique_ptr<Node> s9(leaf("9"));
  missing.setState(s9.get());
  EXPECT_EQ(it.isPresent(&missing, pos), nullptr);
  EXPECT_EQ(pos, 3);

  it.current = it.head;
  it.addCurrent(new StateNode(s3b.get()));  // after the head
  std::vector<Node*> order;
  for (StateNode* n = it.head; n; n = n->getNext()) order.push_back(n->getState());
  EXPECT_EQ(order, (std::vector<Node*>{s1.get(), s3b.get(), s2.get(), s3.get()}));

  // popHead() unlinks the node and leaves it to the caller to delete. Deleting it does not free
  // the state, which the unique_ptr above still owns.
  StateNode* h = it.popHead();
  EXPECT_EQ(h->getState(), s1.get());
  delete h;
  EXPECT_EQ(it.head->getState(), s3b.get());
}

// ---------------------------------------------------------------------------- drivers

#include <map>

#include "connector.hpp"
#include "explore-fixtures.hpp"
#include "port.hpp"

namespace {

// An atom given as a table: its state texts and, per port, the moves it allows.
class TableAtom : public Atom {
 public:
  TableAtom(const char* name, const Compound* holder, std::vector<std::string> texts)
      : Atom(name, holder), mTexts(std::move(texts)), mState(0) {}

  // mMoves runs parallel to mPorts, so ports must be added through this method. moves maps a state
  // index to the next one; a state without an entry does not offer the port.
  Port* port(const char* name, std::map<int, int> moves) {
    Port* p = new Port(name, this);
    addPort(p);
    mMoves.push_back(std::move(moves));
    return p;
  }

  void initialize() override {
    mState = 0;
    publish();
  }
  void execute(Port* p) override {
    for (int i = 0; i < mPorts.count(); ++i)
      if (mPorts[i] == p) mState = mMoves[i].at(mState);
    publish();
  }
  Node* getState() override { return new Leaf(new Atomleaf(mTexts[mState].c_str())); }
  // The state is found again by its text, so the texts of one atom must differ; of two equal ones
  // the last would win. An unknown text keeps the current state.
  void setState(Node* s) override {
    const std::string t = static_cast<Leaf*>(s)->getAleaf()->getVal();
    for (size_t i = 0; i < mTexts.size(); ++i)
      if (mTexts[i] == t) mState = static_cast<int>(i);
    publish();
  }

 private:
  // Runs after each change of mState, because what the ports offer depends on it. count() is 1 if
  // the table has a move from the state and 0 if not.
  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) {
      mPorts[i]->mSynced = false;
      sync(1, mPorts[i], static_cast<int>(mMoves[i].count(mState)));
    }
  }
  std::vector<std::string> mTexts;
  std::vector<std::map<int, int>> mMoves;
  int mState;
};

using explore_fixtures::explore;
using explore_fixtures::Outcome;

std::string summary(int count, int pruned, int deadlocks, int stored, int size) {
  char line[200];
  std::snprintf(line, sizeof line,
                "* Count : %10d [pruned : %10d] [deadlocks : %10d] [stored states: %10d]\n"
                "Final size : %d\n",
                count, pruned, deadlocks, stored, size);
  return line;
}

// The first line is followed by a line of blanks that brings the total to 38 characters: "des(0,
// 1, 2)" with its newline takes 13, so 24 blanks and a newline follow. A first line over 37
// characters would make the unsigned count wrap.
std::string header(int trans, int states) {
  std::string h = "des(0, " + std::to_string(trans) + ", " + std::to_string(states) + ")\n";
  return h + std::string(38 - h.size() - 1, ' ') + "\n";
}

}  // namespace

TEST(Explore, InitialDeadlockInBothForms) {
  for (int traverse : {0, 1}) {
    Compound top("top", nullptr);
    top.mComponents.add(new TableAtom("a", &top, {"x"}));
    Outcome r = explore(top, traverse);
    EXPECT_EQ(r.console, summary(1, 0, 1, 0, 1)) << traverse;
    EXPECT_EQ(r.aut, header(0, 1)) << traverse;
    EXPECT_EQ(r.state, "0 : x\n") << traverse;
    EXPECT_EQ(r.deadlock, traverse == 0 ? "0 || 0,  :: [[NULL]]\n" : "0\n") << traverse;
    EXPECT_EQ(r.pruned, "");
  }
}

TEST(Explore, InitialErrorExecutesNothing) {
  for (int traverse : {0, 1}) {
    Compound top("top", nullptr);
    TableAtom* a = new TableAtom("a", &top, {"ERROR", "later"});
    Port* p = a->port("p", {{0, 1}});
    Port* q = a->port("q", {{0, 1}});
    top.mComponents.add(a);
    top.mConnectors.add(new Connector("c", &top, false, 1, p));
    top.mConnectors.add(new Connector("d", &top, false, 1, q));
    Outcome r = explore(top, traverse);
    std::string expected = summary(0, 0, 0, traverse == 0 ? 2 : 1, 1) +
                           "Exploration was interrupted because an error state was encountered!\n";
    // No step was taken, so depth first prints an error path of size 0 with nothing in it; the
    // other form prints no path.
    if (traverse == 0) expected += "Path size : 0\nError path is:\n:: \n";
    expected += "Faulty atom : ERROR\n";
    EXPECT_EQ(r.console, expected) << traverse;
    EXPECT_EQ(r.aut, header(0, 1)) << traverse;
    EXPECT_EQ(r.state, traverse == 0 ? "0 : ERROR\n" : "") << traverse;
    EXPECT_EQ(r.deadlock, "");
  }
}

TEST(Explore, DominatedConnectorsAreSkipped) {
  // From state 0 both connectors are legal but c is excluded; from state 1 only c is legal,
  // so state 1 has no transition but is no deadlock either.
  for (int traverse : {0, 1}) {
    Compound top("top", nullptr);
    TableAtom* a = new TableAtom("a", &top, {"s0", "s1", "s2"});
    Port* p = a->port("p", {{0, 2}, {1, 0}});
    Port* q = a->port("q", {{0, 1}});
    top.mComponents.add(a);
    Connector* c = new Connector("c", &top, false, 1, p);
    // s2 can be reached through c alone, so its absence from the state file shows that c was not
    // executed.
    c->setDominated(true);
    top.mConnectors.add(c);
    top.mConnectors.add(new Connector("d", &top, false, 1, q));
    Outcome r = explore(top, traverse);
    EXPECT_EQ(r.console, summary(traverse == 0 ? 1 : 2, 0, 0, 0, 2)) << traverse;
    EXPECT_EQ(r.aut, header(1, 2) + "(0, top/d/a:q, 1)\n") << traverse;
    EXPECT_EQ(r.state, "0 : s0\n1 : s1\n") << traverse;
    EXPECT_EQ(r.deadlock, "");
  }
}

TEST(Explore, ErrorAfterPruneInOneSnapshotReportsTheErrorLeaf) {
  // One move makes atom a prune and atom b err at once: the error ends the search, and the
  // faulty atom is the later one.
  for (int traverse : {0, 1}) {
    Compound top("top", nullptr);
    TableAtom* a = new TableAtom("a", &top, {"a0", "PRUNE"});
    TableAtom* b = new TableAtom("b", &top, {"b0", "ERROR"});
    Port* p = a->port("p", {{0, 1}});
    Port* q = b->port("q", {{0, 1}});
    top.mComponents.add(a);
    top.mComponents.add(b);
    top.mConnectors.add(new Connector("go", &top, false, 2, p, q));
    Outcome r = explore(top, traverse);
    EXPECT_NE(r.console.find("interrupted"), std::string::npos) << traverse;
    if (traverse == 1) {
      EXPECT_NE(r.console.find("Faulty atom : ERROR\n"), std::string::npos);
      EXPECT_EQ(r.aut, header(0, 1));
    } else {
      // Depth first numbers and records it; the pruned record reports the flagged leaf.
      EXPECT_EQ(r.pruned, "1 || 0,  :: top/go/a:p|b:q[[ERROR]]\n");
      EXPECT_EQ(r.aut, header(1, 2) + "(0, top/go/a:p|b:q, 1)\n");
    }
  }
}

TEST(Explore, ConnectorsOverExportedPortsRunFromTheirOwnState) {
  // U synchronises the exported port of the lower connector L. Depth first explores V first,
  // reaches a state where L has nothing feasible, and only then comes back to U's record of
  // the initial state: U must still move X there.
  for (int traverse : {0, 1}) {
    Compound top("top", nullptr);
    Compound* sub = new Compound("sub", &top);
    TableAtom* x = new TableAtom("X", sub, {"x0", "x1", "x2"});
    Port* a = x->port("a", {{0, 1}, {1, 2}});
    sub->mComponents.add(x);
    Connector* low = new Connector("L", sub, true, 1, a);
    Port* exported = new Port("L", low);
    low->setxPort(exported);
    sub->mConnectors.add(low);
    TableAtom* z = new TableAtom("Z", &top, {"z0", "z1"});
    Port* v = z->port("v", {{0, 1}});
    top.mComponents.add(sub);
    top.mComponents.add(z);
    top.mConnectors.add(new Connector("V", &top, false, 1, v));
    top.mConnectors.add(new Connector("U", &top, false, 1, exported));
    Outcome r = explore(top, traverse);
    // X has three states and Z two, which gives 6. V moves Z once for each state of X, 3
    // transitions, and U moves X twice for each state of Z, 4 more, 7 together; L alone adds none.
    EXPECT_NE(r.aut.find(header(7, 6)), std::string::npos) << traverse << "\n" << r.aut;
    // A loop from state 0 to itself would mean that U fired without moving X.
    EXPECT_EQ(r.aut.find("(0, top/U/sub:L, 0)"), std::string::npos) << traverse << "\n" << r.aut;
    delete exported;
  }
}

TEST(Explore, LongLabelsAreWrittenWhole) {
  const std::string atom(1500, 'a');
  for (int traverse : {0, 1}) {
    Compound top("top", nullptr);
    TableAtom* a = new TableAtom(atom.c_str(), &top, {"s0", "PRUNE"});
    Port* p = a->port("p", {{0, 1}});
    top.mComponents.add(a);
    top.mConnectors.add(new Connector("c", &top, false, 1, p));
    Outcome r = explore(top, traverse);
    const std::string label = "top/c/" + atom + ":p";
    EXPECT_NE(r.aut.find("(0, " + label + ", 1)\n"), std::string::npos) << traverse;
    EXPECT_EQ(r.pruned, (traverse == 0 ? "1 || 0,  :: " : " :: ") + label + "[[PRUNE]]\n")
        << traverse;
  }
}
