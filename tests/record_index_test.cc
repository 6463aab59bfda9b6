// The record index against the lookup it stands in for: on record files with
// repeated names, names in other letter case or padding, negative and
// oversized lengths and a cut last record, every lookup through the index
// from where lookups leave the position finds the same record and leaves the
// same position as FindRecord.
#include "recordstore/record_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "recordstore/channels.h"
#include "recordstore/records.h"
#include "test_files.h"

namespace recordstore {
namespace {

const char* const kNames[] = {"B1", "b1", " B1", "B2", "B3\0", "B10",
                              "B0", "B01", "Head", "", "B12345"};

std::string NameOf(std::mt19937* random) {
  std::string name = kNames[(*random)() % (sizeof kNames / sizeof kNames[0])];
  if (name == "B3") name.push_back('\0');
  return name;
}

// A record file of `count` records; some lengths lie.
std::string HostileFile(std::mt19937* random, int count) {
  std::string file;
  for (int i = 0; i < count; ++i) {
    std::string value = testing_files::RandomBytes((*random)() % 40, (*random)());
    int32_t length = static_cast<int32_t>(value.size());
    switch ((*random)() % 8) {
      case 0: length = -static_cast<int32_t>((*random)() % 100); break;
      case 1: length = static_cast<int32_t>(value.size() + (*random)() % 30); break;
      default: break;
    }
    file += testing_files::RecordBytes(NameOf(random), length, value);
  }
  if ((*random)() % 2 == 0) file.resize(file.size() - (*random)() % 12);
  return file;
}

TEST(RecordIndexTest, LookupsThroughTheIndexMatchThePlainLookup) {
  testing_files::TempFolder folder;
  const std::string path = folder.Path("records");
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing_files::WriteFile(path, HostileFile(&random, 1 + static_cast<int>(random() % 30)));
    OpenChannel(1, path, OpenPolicy::kReadOnly);
    ASSERT_TRUE(ChannelOpen(1));
    OpenChannel(2, path, OpenPolicy::kReadOnly);
    ASSERT_TRUE(ChannelOpen(2));
    RecordIndex index;
    ASSERT_TRUE(IndexRecords(2, &index));
    EXPECT_EQ(ChannelPosition(2), 0);
    for (int lookup = 0; lookup < 40; ++lookup) {
      const std::string name = NameOf(&random);
      if (random() % 10 == 0) {  // now and then from the start
        SetChannelPosition(1, 0);
        SetChannelPosition(2, 0);
      }
      RecordPlace plain = FindRecord(1, name);
      RecordPlace indexed = FindIndexedRecord(2, index, name);
      ASSERT_EQ(indexed.found, plain.found) << lookup;
      EXPECT_EQ(indexed.value_offset, plain.value_offset);
      EXPECT_EQ(indexed.length, plain.length);
      ASSERT_EQ(ChannelPosition(2), ChannelPosition(1)) << lookup;
    }
    CloseAllChannels();
  }
}

}  // namespace
}  // namespace recordstore
