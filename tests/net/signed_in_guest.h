#pragma once
// A guest account signed in with the test's real backend: a backend client under the tree's root
// whose configuration and account files live in the test's folder.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "backend_process.h"
#include "engine/core/log.h"
#include "net/backend.h"
#include "net_test_env.h"

namespace vt::test {

inline Backend* signed_in_guest(SceneTree& tree, const std::filesystem::path& dir, const BackendProcess& be,
                                const std::string& who) {
  std::string cfg = (dir / "supabase.cfg").string();
  std::ofstream(cfg) << strf("[supabase]\nurl=\"http://127.0.0.1:%d\"\nanon_key=\"%s\"\n", be.port(), TEST_KEY);
  auto b = std::make_unique<Backend>();
  b->set_name("Backend_" + who);
  b->config_path = cfg;
  b->account_path = (dir / ("account_" + who + ".cfg")).string();
  Backend* out = tree.root()->add_child(std::move(b));
  EXPECT_TRUE(run_until(tree, [&] { return out->online(); }));
  return out;
}

}  // namespace vt::test
