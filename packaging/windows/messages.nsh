; The setup's own messages, in the languages of the window. UTF-8 with its byte
; order mark, which is how makensis knows. Each names the register its caller
; fills: $1 the programs found in use, $0 a file or the installed version.

LangString MSG_PROGRAMS_IN_USE ${LANG_ENGLISH} "${PRODUCT} is in use in $INSTDIR:$\r$\n$\r$\n$1$\r$\nClose its window and any command line using it (or the program that has the file open), then choose Retry. Cancel stops here and changes nothing."
LangString MSG_PROGRAMS_IN_USE ${LANG_SIMPCHINESE} "${PRODUCT} 在 $INSTDIR 中正被使用：$\r$\n$\r$\n$1$\r$\n请关闭它的窗口和正在使用它的命令行（或打开了该文件的程序），然后选择“重试”。选择“取消”则就此停止，不作任何更改。"
LangString MSG_PROGRAMS_IN_USE ${LANG_TRADCHINESE} "${PRODUCT} 在 $INSTDIR 中正被使用：$\r$\n$\r$\n$1$\r$\n請關閉它的視窗和正在使用它的命令列（或開啟了該檔案的程式），然後選擇「重試」。選擇「取消」則就此停止，不作任何變更。"

LangString MSG_NOT_REPLACED ${LANG_ENGLISH} "$0 could not be replaced. Close ${PRODUCT} and run the setup again."
LangString MSG_NOT_REPLACED ${LANG_SIMPCHINESE} "无法替换 $0。请关闭 ${PRODUCT}，然后重新运行安装程序。"
LangString MSG_NOT_REPLACED ${LANG_TRADCHINESE} "無法取代 $0。請關閉 ${PRODUCT}，然後重新執行安裝程式。"

LangString MSG_FILES_LEFT ${LANG_ENGLISH} "$0 could not be removed. ${PRODUCT} stays in Add/Remove Programs, with its uninstaller: close it and uninstall again."
LangString MSG_FILES_LEFT ${LANG_SIMPCHINESE} "无法删除 $0。${PRODUCT} 仍留在“添加或删除程序”中，卸载程序也保留：请关闭它，然后再次卸载。"
LangString MSG_FILES_LEFT ${LANG_TRADCHINESE} "無法刪除 $0。${PRODUCT} 仍留在「新增或移除程式」中，解除安裝程式也保留：請關閉它，然後再次解除安裝。"

LangString MSG_DOWNGRADE ${LANG_ENGLISH} "${PRODUCT} $0 is installed, newer than this setup's ${VERSION}. Install the older version over it?"
LangString MSG_DOWNGRADE ${LANG_SIMPCHINESE} "已安装 ${PRODUCT} $0，比此安装程序的 ${VERSION} 更新。是否用旧版本覆盖它？"
LangString MSG_DOWNGRADE ${LANG_TRADCHINESE} "已安裝 ${PRODUCT} $0，比此安裝程式的 ${VERSION} 更新。是否以舊版本覆蓋它？"
