// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A libcurl.so.4 that cannot be loaded: it needs a function nothing defines,
// which dlopen with RTLD_NOW refuses.
extern "C" int tolka_test_defined_nowhere();
extern "C" int tolka_test_stand_in()
{
    return tolka_test_defined_nowhere();
}
