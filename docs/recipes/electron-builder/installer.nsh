!include "${PROJECT_DIR}\node_modules\korvel\nsis\KorvelElectronBuilder.nsh"
