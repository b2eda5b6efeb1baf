# The fuzz targets, each beside the module it feeds (see quirn_add_fuzz).
quirn_add_fuzz(key_decoder FOLDER terminal LIBS quirn_terminal_core)
quirn_add_fuzz(orders_cmd FOLDER ordxfer LIBS quirn_ordxfer quirn_platform_scripted)
quirn_add_fuzz(key_definition FOLDER encryptor LIBS quirn_encryptor quirn_platform_scripted)
quirn_add_fuzz(qrn_log_tail FOLDER marklog LIBS quirn_marklog quirn_platform_scripted)
quirn_add_fuzz(jobs_cmd_load FOLDER editor LIBS quirn_editor quirn_platform_scripted)
quirn_add_fuzz(job_form_checks FOLDER editor LIBS quirn_editor quirn_platform_scripted)
quirn_add_fuzz(form_editor FOLDER editor LIBS quirn_editor quirn_platform_scripted)
quirn_add_fuzz(runner_record FOLDER runner LIBS quirn_runner)
