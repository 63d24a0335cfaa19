#pragma once
// FrameHud: a small text at the left hand with the frame times of the last ten seconds (the mean,
// the worst 10 % and the worst 0.1 %). Hidden at start; it samples only while shown.
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/node3d.h"

namespace vt {

class Label3D;
class MonkePlayer;

class FrameHud : public Node3D {
 public:
  static constexpr double WINDOW = 10.0;
  static constexpr double REFRESH = 0.5;
  static constexpr float PIXEL = 0.00045f;

  FrameHud();
  std::string class_name() const override { return "FrameHud"; }

  MonkePlayer* player = nullptr;
  std::map<std::string, double> stats;  // "avg", "low10", "low01": milliseconds last shown
  std::string text() const;

  // The figures of a set of frame times (milliseconds): mean, worst 10 %, worst 0.1 %.
  static std::map<std::string, double> figures(std::vector<double> ms);
  static std::string format(const std::map<std::string, double>& s);

  void set_visible(bool v);
  void enter_tree() override;
  void process(double dt) override;

 private:
  Label3D* _label = nullptr;
  std::deque<std::pair<double, double>> _samples;  // (clock, ms)
  double _clock = 0.0;
  double _since = 0.0;
};

}  // namespace vt
