// The point queue: a ring appended at the tail whose whole chain a consumer
// detaches at once.
#include <gtest/gtest.h>

#include <vector>

#include "internal.h"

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

}  // namespace
