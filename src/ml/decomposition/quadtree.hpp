// QuadTree: the Barnes-Hut summary of a point set in the plane behind t-SNE's repulsion
// sums. Each node covers a closed rectangle and keeps the count and centre of mass of the
// points below it; a node splits into four quadrants when a second point arrives, down to
// depth 50, where further points merge into the node. Nodes live in one flat array and
// refer to their children by index. Built by one thread; once built, any number of
// threads may query it at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace verided::ml::decomposition {

enum class QuadTreeKind : std::uint8_t { Cell, Leaf, Absent };

struct QuadTreeNode {
  QuadTreeKind kind = QuadTreeKind::Absent;
  std::size_t point = 0;  // the point a Leaf holds (the first one, when points merged)
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  double centre_x = 0, centre_y = 0;
  double count = 0;
  std::size_t first_child = kNone;  // children first_child .. first_child + 3, or kNone

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  bool has_children() const { return first_child != kNone; }
};

class QuadTree {
 public:
  static constexpr std::size_t kMaxDepth = 50;

  // An empty root Cell over [x_min, x_max] × [y_min, y_max].
  QuadTree(double x_min, double x_max, double y_min, double y_max);

  // Adds point i at (x, y). A point outside the root (or with a NaN coordinate) is ignored.
  // Quadrant q = 2·[y >= y_mid] + [x >= x_mid]: a point on a split line goes right or up.
  void insert(std::size_t i, double x, double y);

  // The node's share of the normalisation sum for (x, y), adding its repulsive force to
  // `force`: a node without children, or one with θ²·d² > w² (w its larger extent), counts
  // as a single mass m = count / (d² + 1) adding δ·m / (d² + 1); otherwise its present
  // children are summed in quadrant order. The query point's own leaf adds 1 and no force.
  double repulsion(double x, double y, double theta, std::array<double, 2>& force) const;

  const std::vector<QuadTreeNode>& nodes() const { return nodes_; }
  const QuadTreeNode& root() const { return nodes_.front(); }

 private:
  std::size_t child_for(std::size_t node, double x, double y);
  double repulsion_at(std::size_t node, double x, double y, double theta,
                      std::array<double, 2>& force) const;

  std::vector<QuadTreeNode> nodes_;
};

}  // namespace verided::ml::decomposition
