// Sliding-window protocol (go-back-N): a sender, a data channel, a receiver, an acknowledgement
// channel and an observer of what the receiver delivers. The operands are the window W
// (default 2), the number of messages M (default 3) and the range of sequence numbers S
// (default W + 1). Both channels are FIFO queues of W places that may lose their first item;
// the data channel may also garble the payload of its first frame.
//
// The connectors move and compute the data: send numbers the sender's next message modulo S
// and checksums the frame; recv checks the checksum of the frame it hands to the receiver;
// deliver hands the accepted payload to the observer; ack carries the receiver's cumulative
// acknowledgement (the sequence number it expects next); take turns an acknowledgement into
// the number of frames it confirms and hands that to the sender.
//
// The observer says ERROR when a payload arrives that is not the next message's. With S > W
// that never happens; with S <= W an old frame can pass for a new one, and it does.
#include <cstdio>
#include <string>
#include <vector>

#include "operands.hpp"
#include "qun.hpp"

namespace {

// The payload of message n.
int payloadOf(int n) { return (37 * n + 11) % 256; }

int checksumOf(int seq, int payload) { return (16 * seq + 3 * payload + 7) % 251; }

class Sender : public Atom {
 public:
  Sender(const char* name, const Compound* holder, int window, int messages)
      : Atom(name, holder),
        RUN(new CtrlState("RUN")),
        send(new Port("send", this)),
        timeout(new Port("timeout", this)),
        ack(new Port("ack", this)),
        mWindow(window),
        mMessages(messages) {
    mCtrlStates.add(RUN);
    addPort(send);
    addPort(timeout);
    addPort(ack);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = RUN;
    base = 0;
    next = 0;
    publish();
  }

  void execute(Port* port) override {
    if (port == send && next < base + mWindow && next < mMessages) {
      ++next;
    } else if (port == timeout && next > base) {
      next = base;  // go back: send the whole window again
    } else if (port == ack) {
      base += confirmed;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "RUN", QUN_STATE == RUN);
    setVariableState(st, "base", base);
    setVariableState(st, "next", next);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = RUN;
    ++cursor;
    base = getIntVariableState(cursor);
    next = getIntVariableState(cursor);
    publish();
  }

  CtrlState* RUN;
  Port* send;
  Port* timeout;
  Port* ack;
  // The oldest unacknowledged message and the next one to send.
  int base = 0;
  int next = 0;
  // Written by the take connector before ack runs.
  int confirmed = 0;

 private:
  void publish() {
    send->mSynced = false;
    timeout->mSynced = false;
    ack->mSynced = false;
    sync(3, send, static_cast<int>(next < base + mWindow && next < mMessages), timeout,
         static_cast<int>(next > base), ack, 1);
  }

  int mWindow;
  int mMessages;
};

// A FIFO queue of items of `width` fields. Its text holds the items only; the places after
// the last item hold zeros.
class Channel : public Atom {
 public:
  Channel(const char* name, const Compound* holder, int capacity, int width, bool garbles)
      : Atom(name, holder),
        RUN(new CtrlState("RUN")),
        put(new Port("put", this)),
        get(new Port("get", this)),
        lose(new Port("lose", this)),
        garble(new Port("garble", this)),
        in(width, 0),
        mCapacity(capacity),
        mWidth(width),
        mGarbles(garbles),
        slots(capacity * width, 0) {
    mCtrlStates.add(RUN);
    addPort(put);
    addPort(get);
    addPort(lose);
    addPort(garble);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = RUN;
    count = 0;
    slots.assign(slots.size(), 0);
    publish();
  }

  void execute(Port* port) override {
    if (port == put && count < mCapacity) {
      for (int f = 0; f < mWidth; ++f) slots[count * mWidth + f] = in[f];
      ++count;
    } else if ((port == get || port == lose) && count > 0) {
      slots.erase(slots.begin(), slots.begin() + mWidth);
      slots.insert(slots.end(), mWidth, 0);
      --count;
    } else if (port == garble && intactHead()) {
      slots[1] ^= 128;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "RUN", QUN_STATE == RUN);
    setVariableState(st, "count", count);
    for (int i = 0; i < count * mWidth; ++i) setVariableState(st, "slot", slots[i]);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = RUN;
    ++cursor;
    count = getIntVariableState(cursor);
    for (int i = 0; i < mCapacity * mWidth; ++i)
      slots[i] = i < count * mWidth ? getIntVariableState(cursor) : 0;
    publish();
  }

  // Field f of the first item.
  int head(int f) const { return slots[f]; }

  CtrlState* RUN;
  Port* put;
  Port* get;
  Port* lose;
  // Flips the top bit of the first frame's payload; offered while that frame is intact.
  Port* garble;
  // Written by the connector that puts an item before put runs.
  std::vector<int> in;

 private:
  void publish() {
    put->mSynced = false;
    get->mSynced = false;
    lose->mSynced = false;
    garble->mSynced = false;
    sync(4, put, static_cast<int>(count < mCapacity), get, static_cast<int>(count > 0), lose,
         static_cast<int>(count > 0), garble, static_cast<int>(intactHead()));
  }

  bool intactHead() const {
    return mGarbles && count > 0 && slots[2] == checksumOf(slots[0], slots[1]);
  }

  int mCapacity;
  int mWidth;
  bool mGarbles;
  int count = 0;
  std::vector<int> slots;
};

// Takes a frame, delivers it when it is intact and the one expected, and acknowledges.
class Receiver : public Atom {
 public:
  Receiver(const char* name, const Compound* holder, int range)
      : Atom(name, holder),
        RECV(new CtrlState("RECV")),
        DELIVER(new CtrlState("DELIVER")),
        ACK(new CtrlState("ACK")),
        recv(new Port("recv", this)),
        deliver(new Port("deliver", this)),
        ack(new Port("ack", this)),
        mRange(range) {
    mCtrlStates.add(RECV);
    mCtrlStates.add(DELIVER);
    mCtrlStates.add(ACK);
    addPort(recv);
    addPort(deliver);
    addPort(ack);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = RECV;
    expected = 0;
    held = 0;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == RECV && port == recv) {
      if (inIntact && inSeq == expected) {
        held = inPayload;
        expected = (expected + 1) % mRange;
        QUN_STATE = DELIVER;
      } else {
        QUN_STATE = ACK;  // a duplicate or a garbled frame: say again what is expected
      }
    } else if (QUN_STATE == DELIVER && port == deliver) {
      held = 0;
      QUN_STATE = ACK;
    } else if (QUN_STATE == ACK && port == ack) {
      QUN_STATE = RECV;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "RECV", QUN_STATE == RECV);
    setStatePlace(st, "DELIVER", QUN_STATE == DELIVER);
    setStatePlace(st, "ACK", QUN_STATE == ACK);
    setVariableState(st, "expected", expected);
    setVariableState(st, "held", held);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = RECV;
    if (getBoolVariableState(cursor)) QUN_STATE = DELIVER;
    if (getBoolVariableState(cursor)) QUN_STATE = ACK;
    ++cursor;
    expected = getIntVariableState(cursor);
    held = getIntVariableState(cursor);
    publish();
  }

  CtrlState* RECV;
  CtrlState* DELIVER;
  CtrlState* ACK;
  Port* recv;
  Port* deliver;
  Port* ack;
  // The sequence number expected next, and the payload to deliver.
  int expected = 0;
  int held = 0;
  // Written by the recv connector before recv runs.
  int inSeq = 0;
  int inPayload = 0;
  bool inIntact = false;

 private:
  void publish() {
    recv->mSynced = false;
    deliver->mSynced = false;
    ack->mSynced = false;
    sync(3, recv, static_cast<int>(QUN_STATE == RECV), deliver,
         static_cast<int>(QUN_STATE == DELIVER), ack, static_cast<int>(QUN_STATE == ACK));
  }

  int mRange;
};

// Counts the deliveries and checks each payload against the message due.
class Observer : public Atom {
 public:
  Observer(const char* name, const Compound* holder)
      : Atom(name, holder), WATCH(new CtrlState("WATCH")), watch(new Port("watch", this)) {
    mCtrlStates.add(WATCH);
    addPort(watch);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = WATCH;
    delivered = 0;
    wrong = false;
    publish();
  }

  void execute(Port* port) override {
    if (port == watch) {
      if (got != payloadOf(delivered)) wrong = true;
      ++delivered;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "WATCH", QUN_STATE == WATCH);
    setVariableState(st, "delivered", delivered);
    setVariableState(st, "wrong", wrong);
    if (wrong) st += " ERROR";
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = WATCH;
    ++cursor;
    delivered = getIntVariableState(cursor);
    wrong = getBoolVariableState(cursor);
    publish();
  }

  CtrlState* WATCH;
  Port* watch;
  // Written by the deliver connector before watch runs.
  int got = 0;

 private:
  void publish() {
    watch->mSynced = false;
    sync(1, watch, 1);
  }

  int delivered = 0;
  bool wrong = false;
};

class Single : public Connector {
 public:
  Single(const char* name, const Compound* holder, Port* p) : Connector(name, holder, false, 1, p) {
    setGuardOnOffers();
    setDataOnPorts();
  }
};

// Sender's next message into the data channel: its sequence number modulo the range, its
// payload and their checksum.
class Send : public Connector {
 public:
  Send(const char* name, const Compound* holder, Sender* from, Channel* to, int range)
      : Connector(name, holder, false, 2, from->send, to->put),
        mFrom(from),
        mTo(to),
        mRange(range) {
    setGuardOnOffers();
    setDataOnPorts();
  }
  void up() override {
    seq = mFrom->next % mRange;
    payload = payloadOf(mFrom->next);
    checksum = checksumOf(seq, payload);
  }
  void dn() override {
    mTo->in[0] = seq;
    mTo->in[1] = payload;
    mTo->in[2] = checksum;
  }

 private:
  Sender* mFrom;
  Channel* mTo;
  int mRange;
  int seq = 0;
  int payload = 0;
  int checksum = 0;
};

// The data channel's first frame to the receiver, with the verdict of its checksum.
class Recv : public Connector {
 public:
  Recv(const char* name, const Compound* holder, Channel* from, Receiver* to)
      : Connector(name, holder, false, 2, from->get, to->recv), mFrom(from), mTo(to) {
    setGuardOnOffers();
    setDataOnPorts();
  }
  void up() override {
    seq = mFrom->head(0);
    payload = mFrom->head(1);
    intact = mFrom->head(2) == checksumOf(seq, payload);
  }
  void dn() override {
    mTo->inSeq = seq;
    mTo->inPayload = payload;
    mTo->inIntact = intact;
  }

 private:
  Channel* mFrom;
  Receiver* mTo;
  int seq = 0;
  int payload = 0;
  bool intact = false;
};

class Deliver : public Connector {
 public:
  Deliver(const char* name, const Compound* holder, Receiver* from, Observer* to)
      : Connector(name, holder, false, 2, from->deliver, to->watch), mFrom(from), mTo(to) {
    setGuardOnOffers();
    setDataOnPorts();
  }
  void up() override { payload = mFrom->held; }
  void dn() override { mTo->got = payload; }

 private:
  Receiver* mFrom;
  Observer* mTo;
  int payload = 0;
};

// The receiver's cumulative acknowledgement into the acknowledgement channel.
class Ack : public Connector {
 public:
  Ack(const char* name, const Compound* holder, Receiver* from, Channel* to)
      : Connector(name, holder, false, 2, from->ack, to->put), mFrom(from), mTo(to) {
    setGuardOnOffers();
    setDataOnPorts();
  }
  void up() override { expected = mFrom->expected; }
  void dn() override { mTo->in[0] = expected; }

 private:
  Receiver* mFrom;
  Channel* mTo;
  int expected = 0;
};

// An acknowledgement to the sender, as the number of outstanding frames it confirms: none
// when it names a sequence number beyond what was sent (an old one).
class Take : public Connector {
 public:
  Take(const char* name, const Compound* holder, Channel* from, Sender* to, int range)
      : Connector(name, holder, false, 2, from->get, to->ack), mFrom(from), mTo(to), mRange(range) {
    setGuardOnOffers();
    setDataOnPorts();
  }
  void up() override {
    const int ahead = (mFrom->head(0) - mTo->base % mRange + mRange) % mRange;
    confirmed = ahead <= mTo->next - mTo->base ? ahead : 0;
  }
  void dn() override { mTo->confirmed = confirmed; }

 private:
  Channel* mFrom;
  Sender* mTo;
  int mRange;
  int confirmed = 0;
};

class Protocol : public Compound {
 public:
  Protocol(int window, int messages, int range) : Compound("top", nullptr) {
    Sender* snd = new Sender("snd", this, window, messages);
    Channel* data = new Channel("data", this, window, 3, true);
    Receiver* rcv = new Receiver("rcv", this, range);
    Channel* acks = new Channel("acks", this, window, 1, false);
    Observer* obs = new Observer("obs", this);
    mComponents.add(snd);
    mComponents.add(data);
    mComponents.add(rcv);
    mComponents.add(acks);
    mComponents.add(obs);

    mConnectors.add(new Send("send", this, snd, data, range));
    mConnectors.add(new Single("timeout", this, snd->timeout));
    mConnectors.add(new Single("loseData", this, data->lose));
    mConnectors.add(new Single("garble", this, data->garble));
    mConnectors.add(new Recv("recv", this, data, rcv));
    mConnectors.add(new Deliver("deliver", this, rcv, obs));
    mConnectors.add(new Ack("ack", this, rcv, acks));
    mConnectors.add(new Single("loseAck", this, acks->lose));
    mConnectors.add(new Take("take", this, acks, snd, range));
  }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  const std::vector<long> numbers = model_args::numberOperands(argc, argv);
  const long window = model_args::operandOr(numbers, 0, 2);
  const long messages = model_args::operandOr(numbers, 1, 3);
  const long range = model_args::operandOr(numbers, 2, window + 1);
  if (window < 1 || window > 64 || messages < 1 || messages > 1000000 || range < 1 ||
      range > 1000) {
    std::fprintf(stderr,
                 "slidingwindow: need a window of 1 to 64, 1 to 1000000 messages and a range "
                 "of 1 to 1000 sequence numbers (got %ld, %ld and %ld)\n",
                 window, messages, range);
    return nullptr;
  }
  return new Protocol(static_cast<int>(window), static_cast<int>(messages),
                      static_cast<int>(range));
}
