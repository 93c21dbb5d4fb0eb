// Keeps the PulseAudio backend a real library until its first piece lands.
