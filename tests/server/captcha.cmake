# Test of the captcha pictures: codes from the random bytes, pictures decoded back.
tessaly_test(captcha_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/captcha_test.cpp
  LIBS tessaly_captcha
  LABEL unit
  TIMEOUT 60)
