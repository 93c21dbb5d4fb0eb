// Keeps the X11 backend a real library until its first piece lands.
