/*
 * Builds a tree of quadrants one point at a time and answers approximate repulsion queries from
 * it. An insertion walks down from the root, folding the point into the count and centre of each
 * node it passes, until it fills an empty node or merges at the depth limit. A query walks the
 * same nodes and stops early wherever a cell is far enough away to stand for its points as one
 * mass. Both share one flat node vector that grows only while inserting, so nodes are linked by
 * index.
 */
#include "ml/decomposition/quadtree.hpp"

#include <algorithm>
#include <cmath>

namespace verided::ml::decomposition {

QuadTree::QuadTree(double x_min, double x_max, double y_min, double y_max) {
  QuadTreeNode root;
  root.kind = QuadTreeKind::Cell;
  root.x_min = x_min;
  root.x_max = x_max;
  root.y_min = y_min;
  root.y_max = y_max;
  nodes_.push_back(root);
}

// The child of `node` whose quadrant holds (x, y), made a bounded empty Cell when absent.
std::size_t QuadTree::child_for(std::size_t node, double x, double y) {
  const QuadTreeNode parent = nodes_[node];
  const double xm = (parent.x_min + parent.x_max) / 2.0, ym = (parent.y_min + parent.y_max) / 2.0;
  const bool right = x >= xm, up = y >= ym;
  // The node must already own its four slots, or this index would start from kNone. In a cell [0,
  // 8] × [0, 8] the point (5, 2) is right but not up, so it takes slot first_child + 1 with bounds
  // [4, 8] × [0, 4].
  const std::size_t child = parent.first_child + (up ? 2u : 0u) + (right ? 1u : 0u);
  QuadTreeNode& c = nodes_[child];
  if (c.kind == QuadTreeKind::Absent) {
    c.kind = QuadTreeKind::Cell;
    c.x_min = right ? xm : parent.x_min;
    c.x_max = right ? parent.x_max : xm;
    c.y_min = up ? ym : parent.y_min;
    c.y_max = up ? parent.y_max : ym;
    c.centre_x = c.centre_y = 0.0;
    c.count = 0.0;
  }
  return child;
}

void QuadTree::insert(std::size_t i, double x, double y) {
  const QuadTreeNode& root = nodes_.front();
  // Written so that a NaN coordinate fails the test too.
  if (!(x >= root.x_min && x <= root.x_max && y >= root.y_min && y <= root.y_max)) return;
  std::size_t node = 0;
  for (std::size_t depth = 0;; ++depth) {
    // The count, not the kind, marks an empty node: the fresh root and a child just made by
    // child_for are both Cells with count 0.
    if (nodes_[node].count == 0.0) {
      QuadTreeNode& n = nodes_[node];
      n.kind = QuadTreeKind::Leaf;
      n.point = i;
      n.centre_x = x;
      n.centre_y = y;
      n.count = 1.0;
      return;
    }
    std::size_t next = QuadTreeNode::kNone;
    // Without this limit two points at the same place would ask for new quadrants forever, as no
    // split separates them.
    if (depth < kMaxDepth) {
      if (!nodes_[node].has_children()) {
        const std::size_t first = nodes_.size();
        // Growing the vector may move its storage, so the node reference is taken only after this
        // call.
        nodes_.resize(first + 4);  // four Absent slots
        QuadTreeNode& n = nodes_[node];
        n.first_child = first;
        const bool was_leaf = n.kind == QuadTreeKind::Leaf;
        n.kind = QuadTreeKind::Cell;
        if (was_leaf) {
          // The held point moves down at its stored centre, before the new point counts.
          const std::size_t held = n.point;
          const double hx = n.centre_x, hy = n.centre_y;
          const std::size_t child = child_for(node, hx, hy);
          QuadTreeNode& c = nodes_[child];
          c.kind = QuadTreeKind::Leaf;
          c.point = held;
          c.centre_x = hx;
          c.centre_y = hy;
          // One is exact: leaves hold merged points only at the depth limit, where no split
          // happens.
          c.count = 1.0;
        }
      }
      next = child_for(node, x, y);
    }
    QuadTreeNode& n = nodes_[node];
    // Running mean: centre 2 with count 3 and a new x of 6 gives (6 + 2·3) / 4 = 3. The count is
    // raised last because both centres need the old one.
    n.centre_x = (x + n.centre_x * n.count) / (n.count + 1.0);
    n.centre_y = (y + n.centre_y * n.count) / (n.count + 1.0);
    n.count += 1.0;
    if (next == QuadTreeNode::kNone) return;  // merged at the depth limit
    node = next;
  }
}

double QuadTree::repulsion(double x, double y, double theta, std::array<double, 2>& force) const {
  return repulsion_at(0, x, y, theta, force);
}

// Recursion depth is bounded by kMaxDepth + 1.
double QuadTree::repulsion_at(std::size_t index, double x, double y, double theta,
                              std::array<double, 2>& force) const {
  const QuadTreeNode& node = nodes_[index];
  if (node.count == 0.0) return 0.0;
  const double dx = x - node.centre_x, dy = y - node.centre_y;
  const double d2 = dy * dy + dx * dx;
  const double width_x = node.x_max - node.x_min, height = node.y_max - node.y_min;
  const double w = height > width_x ? height : width_x;
  // With theta 0 every node that has children is opened, which gives the exact sum. With theta
  // 0.5, extent 2 and distance 5, 0.25·25 = 6.25 exceeds 4 and the cell counts as one mass.
  if (!node.has_children() || theta * theta * d2 > w * w) {
    const double q = 1.0 / (d2 + 1.0);
    const double m = node.count * q;
    // The force is added to, not reset, so the caller chooses its starting value. For count 3, dx
    // 2 and dy 0, q is 0.2, m is 0.6 and the x force grows by 0.24.
    force[0] += dx * (q * m);
    force[1] += dy * (q * m);
    return m;
  }
  double sum = 0.0;
  for (std::size_t c = 0; c < 4; ++c) {
    if (nodes_[node.first_child + c].kind == QuadTreeKind::Absent) continue;
    sum += repulsion_at(node.first_child + c, x, y, theta, force);
  }
  return sum;
}

}  // namespace verided::ml::decomposition
