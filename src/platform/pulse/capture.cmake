# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Microphone capture: sessions over the PulseAudio client API.
target_sources(tolka_platform_pulse PRIVATE PulseAudioEngine.cpp PulseAudioEngine.h)
