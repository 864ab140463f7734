# One place for the sanitizer flags: ASan + UBSan, every finding fatal.
if(RAVELKIN_SANITIZE)
  set(_rk_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_rk_san})
  add_link_options(${_rk_san})
endif()
