# Launch at login: the XDG autostart entry.
