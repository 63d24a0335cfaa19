#pragma once
// WorldEnvironment: makes its Environment the world's while it is in the tree.
#include <memory>

#include "engine/core/node.h"
#include "engine/render/environment.h"

namespace vt {

class WorldEnvironment : public Node {
 public:
  explicit WorldEnvironment(std::string name = "WorldEnvironment") : Node(std::move(name)) {}
  std::string class_name() const override { return "WorldEnvironment"; }
  void set_environment(std::shared_ptr<Environment> env);
  const std::shared_ptr<Environment>& environment() const { return _env; }
  void enter_tree() override;
  void exit_tree() override;

 private:
  std::shared_ptr<Environment> _env;
};

}  // namespace vt
