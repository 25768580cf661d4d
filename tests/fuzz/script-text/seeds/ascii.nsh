@echo -off
:label
for %%a in %1 %2
  echo %%a # comment ^# kept
endfor
goto label
