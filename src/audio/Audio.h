// The game's sound components: persistent music, the sound switch, per-source volume, a scene's
// track picker and the welcome popup shown once per installation.
#pragma once

namespace ka::gameaudio {

/// Registers the sound components and their handlers by name.
void registerTypes();

}  // namespace ka::gameaudio
