// The read-ahead's one rule: bytes stay in the buffer they were read into
// only while their read event runs; what is left when it ends survives any
// later read into that buffer.
#include "platform/read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

using platform::ReadAhead;

// Reads text into the event's buffer, as a readiness handler does.
void Read(ReadAhead::Event& event, std::string_view text) {
  std::memcpy(event.Buffer(), text.data(), text.size());
  event.Fill(text.size());
}

std::string TakeAll(ReadAhead& ahead) {
  std::string out(ahead.Size(), '\0');
  out.resize(ahead.Take(out.data(), out.size()));
  return out;
}

// What a handler takes during the event, and what must then be left.
struct HandlerCase {
  const char* name;
  std::size_t taken;
  const char* left;
};

TEST(ReadAhead, WhatTheHandlerLeavesSurvivesTheNextReadIntoTheSharedBuffer) {
  for (const HandlerCase c : {HandlerCase{"takes nothing", 0, "abcdef"}, HandlerCase{"takes some", 2, "cdef"},
                              HandlerCase{"takes all", 6, ""}}) {
    SCOPED_TRACE(c.name);
    ReadAhead first;
    char* shared = nullptr;
    {
      ReadAhead::Event event(first);
      shared = event.Buffer();
      Read(event, "abcdef");
      EXPECT_TRUE(first.InEventBuffer());
      std::string taken(c.taken, '\0');
      ASSERT_EQ(first.Take(taken.data(), taken.size()), c.taken);
      EXPECT_EQ(taken, std::string("abcdef").substr(0, c.taken));
      EXPECT_EQ(event.End(), *c.left != '\0');
    }
    EXPECT_FALSE(first.InEventBuffer());
    // Another connection's event reads over the shared buffer.
    ReadAhead second;
    {
      ReadAhead::Event event(second);
      EXPECT_EQ(event.Buffer(), shared) << "events one after another share one buffer";
      Read(event, "XXXXXX");
      EXPECT_EQ(TakeAll(second), "XXXXXX");
      EXPECT_FALSE(event.End());
    }
    EXPECT_EQ(TakeAll(first), c.left);
    EXPECT_TRUE(first.Empty());
  }
}

// A handler that fails before End(), or End() that finds no room: the event
// forgets the bytes as it ends, rather than leave a view into the buffer.
TEST(ReadAhead, AnEventThatDoesNotKeepItsBytesForgetsThemAsItEnds) {
  ReadAhead ahead;
  {
    ReadAhead::Event event(ahead);
    Read(event, "abc");
  }
  EXPECT_TRUE(ahead.Empty());
  EXPECT_FALSE(ahead.InEventBuffer());
}

// A handler that runs the loop: an event that starts while another runs
// reads into a buffer of its own, leaving the running event's bytes alone.
TEST(ReadAhead, AnEventInsideAnotherReadsIntoABufferOfItsOwn) {
  ReadAhead outer_ahead;
  ReadAhead inner_ahead;
  ReadAhead::Event outer(outer_ahead);
  Read(outer, "outer");
  {
    ReadAhead::Event inner(inner_ahead);
    EXPECT_NE(inner.Buffer(), outer.Buffer());
    Read(inner, "INNER");
    EXPECT_TRUE(inner.End());
  }
  EXPECT_TRUE(outer.End());
  EXPECT_EQ(TakeAll(outer_ahead), "outer");
  EXPECT_EQ(TakeAll(inner_ahead), "INNER");
}

// Bytes carried past their event are taken in order, in as many pieces as
// the handler likes; the last piece gives their storage back.
TEST(ReadAhead, CarriedBytesAreTakenInOrderPieceByPiece) {
  ReadAhead ahead;
  {
    ReadAhead::Event event(ahead);
    Read(event, "0123456789");
    ASSERT_TRUE(event.End());
  }
  std::string got;
  char piece[3];
  while (!ahead.Empty()) got.append(piece, ahead.Take(piece, sizeof piece));
  EXPECT_EQ(got, "0123456789");
  EXPECT_EQ(ahead.Take(piece, sizeof piece), 0u);
}

}  // namespace
