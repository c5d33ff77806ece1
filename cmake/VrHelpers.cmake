# Qt headers nearly every file includes, precompiled once per library instead
# of parsed again in each file: the Core/Gui set, and the Widgets one on top.
set(VR_PCH_CORE <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo>
    <QtCore/QHash> <QtCore/QList> <QtCore/QMap> <QtCore/QObject> <QtCore/QSet> <QtCore/QString>
    <QtCore/QStringList> <QtCore/QVariant> <QtCore/QVector> <QtGui/QColor> <QtGui/QFont> <QtGui/QIcon>
    <QtGui/QPixmap> <functional> <memory> <vector>)
set(VR_PCH_WIDGETS ${VR_PCH_CORE} <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QLabel>
    <QtWidgets/QLineEdit> <QtWidgets/QPushButton> <QtWidgets/QAbstractItemView> <QtWidgets/QApplication>)

# vr_precompile(target): the library's own precompiled headers, chosen by
# whether it links Qt Widgets.
function(vr_precompile target)
  if(NOT VR_PRECOMPILED_HEADERS)
    return()
  endif()
  set(set_ VR_PCH_CORE)
  get_target_property(libs ${target} LINK_LIBRARIES)
  foreach(l ${libs})
    if(l MATCHES "Qt6::Widgets|vr_controls|vr_coreui|vr_workspace|vr_reports|vr_mailer")
      set(set_ VR_PCH_WIDGETS)
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${${set_}} ${ARGN})
endfunction()

# vr_reuse_precompiled(target): a program of one or two files takes the test
# support's precompiled headers instead of making its own.
function(vr_reuse_precompiled target)
  if(VR_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM vr_testsupport)
    # The header was made as position-independent library code: a program
    # that takes it must be compiled the same way (-fPIC, not -fPIE). Qt's
    # per-folder test build path would differ from the header's and void it;
    # QFINDTESTDATA still finds data beside the test's source.
    target_compile_options(${target} PRIVATE -fPIC -UQT_TESTCASE_BUILDDIR)
  endif()
endfunction()

# vr_library(name DIR dir [SUBDIRS sub...] LIBS ...): a static library from
# every .cpp/.h directly in dir and in each of its named subfolders.
function(vr_library name)
  cmake_parse_arguments(A "" "DIR" "LIBS;SUBDIRS" ${ARGN})
  set(dirs ${A_DIR})
  foreach(sub ${A_SUBDIRS})
    list(APPEND dirs ${A_DIR}/${sub})
  endforeach()
  set(srcs)
  foreach(d ${dirs})
    file(GLOB dsrcs CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.h ${d}/*.qrc)
    list(APPEND srcs ${dsrcs})
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${dirs})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(NOT name STREQUAL "vr_testsupport")
    vr_precompile(${name})
  endif()
endfunction()

# vr_tests(label [FILES tst_x.cpp ...] LIBS ...): one QtTest executable per
# tst_*.cpp of the current folder (or per named file), registered with CTest
# under the label. A test an earlier call of the folder made is left as it is,
# so a few can link fewer libraries than the rest.
function(vr_tests label)
  cmake_parse_arguments(A "" "" "LIBS;FILES" ${ARGN})
  if(A_FILES)
    list(TRANSFORM A_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE tests)
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  endif()
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    set(exe ${label}_${n})
    if(TARGET ${exe})
      continue()
    endif()
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${A_LIBS} vr_testsupport Qt6::Test)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin
)
    vr_reuse_precompiled(${exe})
    if(NOT VR_TEST_DEBUG_INFO)
      target_link_options(${exe} PRIVATE -Wl,--strip-debug)
    endif()
    # A test may start any program of the program folder or read its files.
    add_dependencies(${exe} vr_program_folder)
    add_test(NAME ${label}.${n} COMMAND ${exe})
    set_tests_properties(${label}.${n} PROPERTIES LABELS ${label}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VR_BIN_DIR=${VR_BIN_DIR};VR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      TIMEOUT 600)
  endforeach()
endfunction()

# vr_benches(LIBS ...): one executable per bench_*.cpp, built, never run by CTest.
function(vr_benches)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  foreach(b ${benches})
    get_filename_component(n ${b} NAME_WE)
    add_executable(${n} ${b})
    target_link_libraries(${n} PRIVATE ${A_LIBS})
    set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin
)
    vr_reuse_precompiled(${n})
    add_dependencies(${n} vr_program_folder)
  endforeach()
endfunction()
