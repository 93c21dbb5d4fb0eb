// A libcurl.so.4 with none of libcurl's functions.
extern "C" int tolka_test_stand_in()
{
    return 0;
}
