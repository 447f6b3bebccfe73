/*
 * Makes the expected bytes of a marked message and compares a message file with the outcome a test
 * names, reporting differences as test failures.
 */
#include "support/message_disposal.h"

#include <gtest/gtest.h>

#include "support/message_builder.h"

std::string StoredWithAttribute(std::string stored, std::uint16_t attribute) {
  stored[186] = static_cast<char>(attribute & 0xFF);
  stored[187] = static_cast<char>(attribute >> 8);
  return stored;
}

void ExpectDisposal(const ScratchDir& dir, const std::string& relative, const std::string& stored, Disposal after,
                    const std::string& marked) {
  switch (after) {
    case Disposal::Unchanged: EXPECT_EQ(dir.read(relative), stored); break;
    case Disposal::Deleted: EXPECT_FALSE(dir.exists(relative)); break;
    case Disposal::MarkedSent: {
      const std::string rewritten = dir.read(relative);
      // A fatal check: it leaves the function on a wrong size, before the offsets below are used
      // on a file too short for them.
      ASSERT_EQ(rewritten.size(), stored.size());
      // Compared apart from the rest, so that a wrong attribute shows as a number.
      EXPECT_EQ(WordAt(rewritten, 186), WordAt(marked, 186));
      EXPECT_EQ(rewritten.substr(0, 186), marked.substr(0, 186));
      EXPECT_EQ(rewritten.substr(188), marked.substr(188));
      break;
    }
  }
}
