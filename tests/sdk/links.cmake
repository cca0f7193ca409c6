# dsplib's filters and resampler, tested against their analytic responses.
target_link_libraries(vn_sdk_tests PRIVATE dsplib)
