#include "shell/resources.h"

#include <gtest/gtest.h>

#include <deque>

namespace kv {
namespace {

struct Image : Resource {
  int pixels = 0;
};
struct Menu : Resource {};

// Hands out the scripted ids in order (little-endian, as the table reads them).
RandomSource scripted(std::deque<std::uint32_t> ids) {
  auto queue = std::make_shared<std::deque<std::uint32_t>>(std::move(ids));
  return [queue](std::span<std::uint8_t> out) {
    if (queue->empty() || out.size() != 4) return false;
    const std::uint32_t id = queue->front();
    queue->pop_front();
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(id >> (8 * i));
    return true;
  };
}

TEST(ResourceTable, TakenIdsAreDrawnAgain) {
  ResourceTable table(scripted({7, 7, 7, 0xDEADBEEF, 7}));
  EXPECT_EQ(*table.add(std::make_shared<Image>()), 7u);
  EXPECT_EQ(*table.add(std::make_shared<Image>()), 0xDEADBEEFu);  // two draws of 7 skipped
  // A failing random source fails the insert instead of looping or reusing an id.
  auto exhausted = table.add(std::make_shared<Image>());
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(table.size(), 2u);
}

TEST(ResourceTable, TypedLookupAndDoubleClose) {
  ResourceTable table(scripted({41}));
  auto image = std::make_shared<Image>();
  image->pixels = 9;
  const ResourceId rid = *table.add(image);

  auto found = table.get<Image>(rid);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->pixels, 9);
  // Another kind under the same id reads as no such id.
  auto wrong = table.get<Menu>(rid);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "The resource id 41 is invalid.");

  EXPECT_TRUE(table.close(rid));
  EXPECT_FALSE(table.close(rid));
  EXPECT_FALSE(table.get<Image>(rid));
  EXPECT_EQ((*found)->pixels, 9);  // a holder keeps the object alive after the close
}

TEST(ResourceTables, CloseLooksInWebviewThenWindowThenApplication) {
  ResourceTables tables(scripted({1, 2, 3, 4, 5}));
  tables.open_webview(10);
  tables.open_webview(11);
  const ResourceScope main{10, "main"};
  const ResourceScope other{11, "other"};

  const ResourceId in_webview = *tables.add(main, std::make_shared<Image>());          // 1
  const ResourceId in_window = *tables.window("main")->add(std::make_shared<Menu>());  // 2
  const ResourceId in_app = *tables.app().add(std::make_shared<Menu>());               // 3

  // Lookups: the calling webview's table, its window's, the application's; never another webview's.
  EXPECT_TRUE(tables.get<Image>(main, in_webview));
  EXPECT_TRUE(tables.get<Menu>(main, in_window));
  EXPECT_TRUE(tables.get<Menu>(other, in_app));
  EXPECT_FALSE(tables.get<Image>(other, in_webview));
  EXPECT_FALSE(tables.get<Menu>(other, in_window));
  EXPECT_EQ(tables.get<Image>(main, in_app).error(), "The resource id 3 is invalid.");

  struct Case {
    ResourceScope scope;
    ResourceId rid;
    bool closes;
  };
  for (const Case& c : {Case{other, in_webview, false}, Case{other, in_window, false},
                        Case{main, in_webview, true}, Case{main, in_window, true}, Case{other, in_app, true},
                        Case{main, in_app, false}, Case{main, 999, false}}) {
    auto closed = tables.close(c.scope, c.rid);
    EXPECT_EQ(closed.ok(), c.closes) << c.rid;
    if (!closed) {
      EXPECT_EQ(closed.error(), "The resource id " + std::to_string(c.rid) + " is invalid.");
    }
  }
}

TEST(ResourceTables, WebviewTableGoesAwayWithItsWebview) {
  ResourceTables tables(scripted({5, 6}));
  tables.open_webview(3);
  auto image = std::make_shared<Image>();
  std::weak_ptr<Image> watch = image;
  const ResourceId rid = *tables.add({3, "main"}, std::move(image));
  tables.drop_webview(3);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(tables.close({3, "main"}, rid));
  // A command that finishes after its webview is gone stores nothing.
  EXPECT_FALSE(tables.add({3, "main"}, std::make_shared<Image>()));
}

}  // namespace
}  // namespace kv
