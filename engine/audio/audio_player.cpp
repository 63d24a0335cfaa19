/*
 * Stops the players in a subtree, testing two types because each derives from a different
 * AudioPlayerNode instantiation.
 */
#include "engine/audio/audio_player.h"

#include "engine/audio/audio_player_3d.h"

namespace vt {

void AudioPlayer::stop_all_under(Node* root) {
  if (!root) return;
  root->walk([](Node* n) {
    if (auto* p = dynamic_cast<AudioPlayer*>(n)) p->stop();
    else if (auto* p3 = dynamic_cast<AudioPlayer3D*>(n)) p3->stop();
  });
}

}  // namespace vt
