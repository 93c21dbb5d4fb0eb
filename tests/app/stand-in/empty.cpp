// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A libcurl.so.4 with none of libcurl's functions.
extern "C" int tolka_test_stand_in()
{
    return 0;
}
