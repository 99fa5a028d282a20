// The point queue: a ring appended at the tail whose whole chain a consumer
// detaches at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal.h"
#include "plovo/testing/alloc_fail.h"

namespace {

using namespace inkscribe;

std::vector<int> Drain(point_queue* q) {
  std::vector<int> xs;
  while (point_node* n = queue_pop_front(q)) {
    xs.push_back(n->point.x);
    queue_free_node(n);
  }
  return xs;
}

TEST(PointQueue, AppendAtTail_DetachTakesWholeChainInOrder) {
  point_queue q, chain;
  queue_init(&q);
  EXPECT_TRUE(queue_empty(&q));
  EXPECT_EQ(&q, q.next);
  EXPECT_EQ(&q, q.prev);
  for (int x = 1; x <= 3; ++x) queue_append(&q, queue_new_node(input_point_t{ACTION_MOVE, x, 0, 0.5f, TOOL_PEN}));
  queue_detach_all(&q, &chain);
  EXPECT_TRUE(queue_empty(&q)) << "the producer's queue is empty after the splice";
  EXPECT_EQ(&chain, chain.next->prev);
  EXPECT_EQ(&chain, chain.prev->next);
  // The producer goes on appending while the consumer works on its chain.
  queue_append(&q, queue_new_node(input_point_t{ACTION_MOVE, 4, 0, 0.5f, TOOL_PEN}));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Drain(&chain));
  EXPECT_EQ((std::vector<int>{4}), Drain(&q));
  EXPECT_TRUE(queue_empty(&chain));
}

TEST(PointQueue, DetachOfEmptyQueue_GivesEmptyChain) {
  point_queue q, chain;
  queue_init(&q);
  chain.next = chain.prev = nullptr;
  queue_detach_all(&q, &chain);
  EXPECT_TRUE(queue_empty(&chain));
  EXPECT_TRUE(queue_empty(&q));
  EXPECT_EQ(nullptr, queue_pop_front(&chain));
}

// Points in flight reuse the nodes let go before them instead of asking the
// heap for each one, whatever thread lets them go; a flood's spares beyond
// the pool's bound go back to the heap. (Under AddressSanitizer every node
// goes back, so a node used after its release is still caught.)
TEST(PointQueue, NodesLetGo_AreTakenAgain_UpToTheBound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "nodes are not kept under AddressSanitizer";
#endif
  queue_release_spare_nodes();
  point_node* a = queue_new_node(input_point_t{ACTION_DOWN, 1, 2, 0.5f, TOOL_PEN});
  ASSERT_NE(nullptr, a);
  std::thread([a] { queue_free_node(a); }).join();
  plovo::testing::FailNextNothrowNew();
  point_node* b = queue_new_node(input_point_t{ACTION_MOVE, 3, 4, 0.25f, TOOL_RUBBER});
  EXPECT_TRUE(plovo::testing::NothrowNewFailurePending()) << "the heap was asked although a node was spare";
  ASSERT_EQ(a, b);
  EXPECT_EQ(3, b->point.x) << "the node holds the new point";
  EXPECT_EQ(TOOL_RUBBER, b->point.tool);
  plovo::testing::FailNextNothrowNew(false);
  queue_free_node(b);
  // Far more nodes let go than the pool keeps: the heap is asked again once
  // the kept ones are taken.
  std::vector<point_node*> many;
  for (int i = 0; i < 10000; ++i) many.push_back(queue_new_node(input_point_t{}));
  for (point_node* n : many) queue_free_node(n);
  size_t from_pool = 0;
  many.clear();
  for (;;) {
    plovo::testing::FailNextNothrowNew();
    point_node* n = queue_new_node(input_point_t{});
    if (n == nullptr) break;
    many.push_back(n);
    ++from_pool;
  }
  EXPECT_GT(from_pool, 1000u);
  EXPECT_LT(from_pool, 10000u) << "a flood's nodes are not all kept";
  for (point_node* n : many) queue_free_node(n);
  queue_release_spare_nodes();
  plovo::testing::FailNextNothrowNew();
  EXPECT_EQ(nullptr, queue_new_node(input_point_t{})) << "released spares are gone";
}

}  // namespace
