# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# The sound-server probe behind the microphone permission.
target_sources(tolka_platform_pulse PRIVATE PulseProbe.cpp PulseProbe.h)
