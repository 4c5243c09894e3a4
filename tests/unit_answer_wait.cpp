// The wait for an answer: which events start and end it, and the time-out
// option's values.
#include <gtest/gtest.h>

#include "answer_wait.h"
#include "protocol.h"

namespace {

void announce_to(AnswerWait& wait, EventKind kind) { wait.on_event(Event(kind)); }

TEST(AnswerWait, ASentFrameStartsTheWaitAndAnAnswerEndsIt) {
  for (EventKind end : {EventKind::FrameReceived, EventKind::ReceiverError, EventKind::SendFailed}) {
    SCOPED_TRACE(event_kind_name(end));
    AnswerWait wait(3);
    EXPECT_EQ(wait.wait_ms(), -1) << "nothing awaited at the start";
    announce_to(wait, EventKind::FrameSent);
    EXPECT_GT(wait.wait_ms(), 0);
    EXPECT_LE(wait.wait_ms(), 3001);
    EXPECT_FALSE(wait.due());
    announce_to(wait, EventKind::AnswerShown);  // neither starts nor ends it
    EXPECT_GT(wait.wait_ms(), 0);
    announce_to(wait, end);
    EXPECT_EQ(wait.wait_ms(), -1);
    EXPECT_FALSE(wait.due());
  }
}

TEST(AnswerWait, PowerOffIsNotAwaited) {
  AnswerWait wait(3);
  Event sent(EventKind::FrameSent);
  sent.command = POWER_OFF_COMMAND;
  wait.on_event(sent);
  EXPECT_EQ(wait.wait_ms(), -1);
  EXPECT_FALSE(wait.due());
}

TEST(AnswerWait, ATimeOutOfZeroNeverWaits) {
  AnswerWait wait(0);
  announce_to(wait, EventKind::FrameSent);
  EXPECT_EQ(wait.wait_ms(), -1);
  EXPECT_FALSE(wait.due());
}

TEST(AnswerWait, TheOptionTakesWholeSecondsUpToADay) {
  const std::pair<const char*, int> good[] = {{"0", 0}, {"1", 1}, {"3", 3}, {"007", 7}, {"86400", 86400}};
  for (auto [text, seconds] : good) {
    SCOPED_TRACE(text);
    int value = -1;
    EXPECT_TRUE(read_answer_timeout(text, &value));
    EXPECT_EQ(value, seconds);
  }
  for (const char* text : {"", "-1", "+1", "1.5", "3s", " 3", "86401", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    int value = 42;
    EXPECT_FALSE(read_answer_timeout(text, &value));
    EXPECT_EQ(value, 42);
  }
}

// A run's wait: every frame sent is owed its answer; a frame the receiver
// abandoned is none (the handset may send the answer again).
TEST(AnswerWait, ARunAwaitsEachAnswerAndAGarbledFrameIsNone) {
  AnswerWait wait(5000, AnswerWait::Policy::EachAnswer);
  announce_to(wait, EventKind::FrameSent);
  announce_to(wait, EventKind::FrameSent);
  EXPECT_TRUE(wait.awaiting());
  announce_to(wait, EventKind::ReceiverError);
  EXPECT_TRUE(wait.awaiting()) << "a garbled frame answers nothing";
  announce_to(wait, EventKind::FrameReceived);
  EXPECT_TRUE(wait.awaiting()) << "one of two answered";
  EXPECT_GT(wait.wait_ms(), 0);
  announce_to(wait, EventKind::FrameReceived);
  EXPECT_FALSE(wait.awaiting());
  EXPECT_EQ(wait.wait_ms(), -1);

  Event power_off(EventKind::FrameSent);
  power_off.command = POWER_OFF_COMMAND;
  wait.on_event(power_off);
  EXPECT_FALSE(wait.awaiting()) << "power off is not answered";
  announce_to(wait, EventKind::FrameSent);
  announce_to(wait, EventKind::SendFailed);
  EXPECT_TRUE(wait.awaiting()) << "the frame that went out is still owed its answer";
  announce_to(wait, EventKind::FrameReceived);
  EXPECT_FALSE(wait.awaiting());
}

TEST(AnswerWait, TheTimeOutEndsTheWaitOnceAndANewTimeOutCountsFromTheNextFrame) {
  AnswerWait wait(0, AnswerWait::Policy::EachAnswer);
  announce_to(wait, EventKind::FrameSent);
  EXPECT_FALSE(wait.awaiting()) << "a time-out of 0 awaits nothing";
  wait.set_timeout_ms(1);
  announce_to(wait, EventKind::FrameSent);
  announce_to(wait, EventKind::FrameSent);
  while (wait.wait_ms() > 0) {
  }
  EXPECT_TRUE(wait.due());
  EXPECT_FALSE(wait.due()) << "told once";
  EXPECT_FALSE(wait.awaiting());
}

void frame(AnswerWait& wait, EventKind kind, int command) {
  Event event(kind);
  event.command = command;
  wait.on_event(event);
}

// A run's answers are matched to their commands by code: an answer to a
// frame whose time ran out is late and answers nothing sent since; a
// communications error (0x00) answers the oldest frame owed.
TEST(AnswerWait, ARunMatchesEachAnswerToItsCommandAndTellsALateOne) {
  using Match = AnswerWait::Match;
  AnswerWait wait(1, AnswerWait::Policy::EachAnswer);
  frame(wait, EventKind::FrameSent, 0x01);
  while (wait.wait_ms() > 0) {
  }
  EXPECT_TRUE(wait.due());
  wait.set_timeout_ms(5000);
  frame(wait, EventKind::FrameSent, 0x30);
  frame(wait, EventKind::FrameReceived, 0x01);
  EXPECT_EQ(wait.last_received(), Match::Late);
  EXPECT_TRUE(wait.awaiting()) << "the late answer is not 0x30's";
  frame(wait, EventKind::FrameReceived, 0x01);
  EXPECT_EQ(wait.last_received(), Match::Unsolicited) << "late once, then nothing owed";
  EXPECT_TRUE(wait.awaiting());
  frame(wait, EventKind::FrameReceived, 0x30);
  EXPECT_EQ(wait.last_received(), Match::Awaited);
  EXPECT_FALSE(wait.awaiting());

  frame(wait, EventKind::FrameSent, 0x03);
  frame(wait, EventKind::FrameSent, 0x47);
  frame(wait, EventKind::FrameReceived, 0x47);
  EXPECT_EQ(wait.last_received(), Match::Awaited);
  EXPECT_TRUE(wait.awaiting()) << "0x03 is still owed";
  frame(wait, EventKind::FrameReceived, 0x00);
  EXPECT_EQ(wait.last_received(), Match::Awaited) << "a communications error answers the oldest owed";
  EXPECT_FALSE(wait.awaiting());
  EXPECT_EQ(wait.last_command(), 0x00);
}

}  // namespace
