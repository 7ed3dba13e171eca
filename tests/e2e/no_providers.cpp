// A shared object that loads but offers no get_providers.
extern "C" int qk52v_e2e_not_a_plugin() {
    return 0;
}
